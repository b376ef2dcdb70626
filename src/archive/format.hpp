#pragma once
// Which files are read as archives, decided from the name alone, and the one record every archive
// format's reader hands on for an entry. Pure functions; nothing here touches the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::archive {

// The compression of a single compressed stream.
enum class Compression : std::uint8_t { Gzip, Bzip2, Xz, Zstd, Lzip, Lzma };

// The archive kind of a file.
struct Format {
  enum class Kind : std::uint8_t { Zip, Tar, Compressed, SevenZip, Cab };
  Kind kind = Kind::Zip;
  bool tar = false;                             // Compressed: the decoded stream is a tar archive
  Compression compression = Compression::Gzip;  // Compressed only

  bool operator==(const Format&) const = default;

  // The format a file name gives: by its last extension (lower-cased ASCII); ".gz", ".bz2", ".xz",
  // ".zst", ".lz" and ".lzma" are tar when ".tar" stands right before them. Absent for any other name.
  static std::optional<Format> of(std::string_view path);
};

// What an entry is.
enum class MemberKind : std::uint8_t {
  File = 0,
  Folder = 1,
  ContiguousFile = 2,  // tar type '7'
  Special = 3,         // links, devices, fifos, sparse files and every unknown type
  Header = 4,          // tar records that describe other entries; never a member
};

// One entry of an archive as every format's reader reports it.
struct Member {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  // milliseconds since the Unix epoch
  std::string name;                      // the stored path bytes, a trailing separator kept
  std::optional<std::uint32_t> mode;
  MemberKind kind = MemberKind::File;
};

// Milliseconds since the Unix epoch of a UTC calendar time; absent when the month or day is out of
// range. Hours, minutes and seconds run on past their range.
std::optional<std::int64_t> civil_millis(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                         std::int64_t minute, std::int64_t second);

// The most entries an extraction takes.
inline constexpr std::uint64_t kExtractEntryLimit = 100'000;
// The most entries a listing takes; beyond it the listing is partial.
inline constexpr std::uint64_t kListEntryLimit = 1'000'000;
inline constexpr const char* kEntryLimitReached = "Archive entry limit reached";

// Fails with "Archive entry limit reached" when `count` is above the extraction limit.
Result<void> check_count(std::uint64_t count);

// The name of the one member of a compressed stream that is not tar: the archive's file name without
// its last extension, "content" when nothing would remain.
std::string single_member_name(std::string_view archive_path);

// The normalised path of a member name ("/" followed by its parts joined by "/"; "\" separates too),
// or absent when the member is to be ignored: no usable part, a ".." part, or a NUL byte.
std::optional<std::string> member_path(std::string_view name);
// The same written into `out` (its room kept from call to call); false when the member is ignored.
bool member_path_into(std::string_view name, std::string& out);

// The name of the folder an archive extracts into: its file name without the last extension and a
// ".tar" before it; "Archive" when nothing usable remains.
std::string folder_name(std::string_view archive_name);

// Whether a name (or path) names a picture, by its last extension.
bool is_picture(std::string_view name);
// Whether a file name names a README (readme, readme.md, .markdown, .txt, .rst, .org; any case).
bool is_readme(std::string_view name);

// The name decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace tovrel::archive
