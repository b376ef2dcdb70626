#pragma once
// Bounded reads: at most a given number of bytes of one entry, from any location, through the router,
// in chunks of 64 KiB with a pause point before each, into a byte buffer or an open local file. The
// read lets the reader deliver one byte more than it keeps, so an overlong entry is noticed without
// reading it whole, and it proves at the end that the entry did not change meanwhile.
#include <cstdint>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "operations/stamps.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::preview {

inline constexpr std::size_t kChunk = 65536;

// Where the bytes go: a growing buffer, or an open writable local file (its descriptor, not owned).
struct FileSink {
  int fd = -1;
};
using Sink = std::variant<std::string*, FileSink>;

// Reads `location` (described by `stamp`) into `sink`, keeping at most `limit` bytes. Answers whether the
// entry held more than `limit` bytes. Fails with "Choose a file to preview" for a folder, "cancelled" when
// the progress is cancelled, the stamp's text when the entry changed, and the I/O error's own text.
Result<bool> read_entry(vfs::FileSystem& fs, const std::string& location, const vfs::Progress& progress, Sink sink,
                        const operations::EntryStamp& stamp, std::uint64_t limit);

// read_entry with the stamp of the entry as it is just before the read.
Result<bool> read_bounded(vfs::FileSystem& fs, const std::string& location, std::uint64_t limit,
                          const vfs::Progress& progress, Sink sink);

// read_bounded into a new local file at `file` (created readable by this user alone).
Result<bool> read_to_file(vfs::FileSystem& fs, const std::string& location, std::uint64_t limit,
                          const vfs::Progress& progress, const std::string& file);

}  // namespace tovrel::preview
