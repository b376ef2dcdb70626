#pragma once
// The readers of tar (plain and inside every supported compression), of single compressed streams, of
// 7z archives and of cabinets, over an archive file read through a hook (cancellation, budgets).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "archive/format.hpp"
#include "archive/zip.hpp"
#include "core/result.hpp"

struct archive;

namespace tovrel::archive {

// A piece of an entry's data where the archive library holds it, and where it lies in the entry.
struct DataBlock {
  std::uint64_t offset = 0;
  std::span<const std::byte> bytes;
};

class EntryReader {
 public:
  // Opens the file as `format`; for a compressed stream `tar` says whether it is read as tar or as one
  // raw member.
  static Result<std::unique_ptr<EntryReader>> open(std::shared_ptr<const ArchiveFile> file, const Format& format,
                                                   bool tar, ReadHook hook = {});
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The next entry (pseudo entries that describe other entries are folded in); absent at the end.
  Result<std::optional<Member>> next();
  // The same into `into` (false at the end), keeping the room of its name for the next entry.
  Result<bool> next(Member& into);
  // Fills the front of `into` with the current entry's data; 0 at its end.
  Result<std::size_t> read(std::span<std::byte> into);
  // The current entry's next piece of data, without copying it; valid until the next call on this
  // reader, absent at the entry's end. A piece may start past the end of the one before: the bytes
  // between are zeros (a hole), and a last empty piece may stand for a hole at the end.
  Result<std::optional<DataBlock>> block();
  // Decoded bytes consumed so far (the position in the decoded stream).
  std::uint64_t decoded() const;

 private:
  EntryReader() = default;
  struct Callbacks;
  Error failure(const char* fallback) const;
  struct ::archive* a_ = nullptr;
  std::unique_ptr<Callbacks> cb_;
  Format format_;
  bool raw_ = false;
};

// Whether the first decoded bytes of a compressed stream show a ustar header (at least 262 bytes, and
// "ustar" at offset 257).
Result<bool> sniff_tar(std::shared_ptr<const ArchiveFile> file, Compression compression, ReadHook hook = {});

}  // namespace tovrel::archive
