#pragma once
// The ZIP reader: the central directory (with its ZIP64 records) read and bounded by the file's size,
// and the decompressed data of one entry (stored or deflated), checked against its CRC-32.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/format.hpp"
#include "core/result.hpp"

namespace tovrel::archive {

// Called before every read of the archive file with the number of bytes about to be read; an error
// stops the read (a cancellation, a byte budget).
using ReadHook = std::function<Result<void>(std::uint64_t bytes)>;

// An archive file open for reading, read only by position.
class ArchiveFile {
 public:
  static Result<std::shared_ptr<ArchiveFile>> open(const std::string& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  std::optional<std::pair<std::int64_t, std::int64_t>> modified() const { return modified_; }
  // Reads exactly `into.size()` bytes at `offset`; a short file is "corrupt archive (unexpected end of file)".
  Result<void> read_at(std::uint64_t offset, std::span<std::byte> into, const ReadHook& hook = {}) const;

 private:
  ArchiveFile() = default;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified_;
};

struct ZipEntry {
  std::string name;  // stored bytes
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // as stored (99 for AES)
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t external = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::optional<std::uint16_t> aes_method;  // the method inside the AES extra field
  std::uint8_t aes_strength = 0;
  bool encrypted() const { return (flags & 1) != 0; }
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  std::uint64_t claimed = 0;  // the entry count the end records state
  bool complete = true;       // false when more entries were stated than taken
};

// Reads the end records and up to `take` central-directory entries. The central directory and every
// length in it must lie within the file; `before_entries` is called with the stated count before any
// entry is read (the extraction's entry limit).
Result<ZipDirectory> read_zip_directory(const ArchiveFile& file, std::uint64_t take,
                                        const std::function<Result<void>(std::uint64_t)>& before_entries = {},
                                        const ReadHook& hook = {});

// The member record of a central-directory entry.
Result<Member> zip_member(const ZipEntry& entry);

// The decompressed bytes of one entry, read front to back.
class ZipData {
 public:
  // Locates the entry's data through its local header. Encrypted entries fail with
  // "Password required to decrypt file".
  static Result<std::unique_ptr<ZipData>> open(std::shared_ptr<const ArchiveFile> file, const ZipEntry& entry,
                                               ReadHook hook = {});
  ~ZipData();
  // Fills the front of `into`; 0 at the end of the data (after the CRC-32 was checked).
  Result<std::size_t> read(std::span<std::byte> into);

 private:
  ZipData() = default;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tovrel::archive
