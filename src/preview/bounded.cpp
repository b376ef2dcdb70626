/*
 * Copies a limited part of a virtual file into memory or a descriptor. read_to_file creates the
 * file and hands its descriptor to read_bounded, which takes a fresh stamp and passes it to
 * read_entry, where the loop runs. Each chunk goes through put, and flush and the stamp check
 * follow once reading ends.
 */
#include "preview/bounded.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os_error.hpp"

namespace tovrel::preview {

namespace {

Result<void> put(Sink& sink, const std::byte* data, std::size_t n) {
  if (auto* buffer = std::get_if<std::string*>(&sink)) {
    (*buffer)->append(reinterpret_cast<const char*>(data), n);
    return {};
  }
  int fd = std::get<FileSink>(sink).fd;
  while (n > 0) {
    // write may accept fewer bytes than asked, so the loop advances by what was taken; EINTR just
    // repeats the call.
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(Error(platform::os_error_text(errno), errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<void> flush(Sink& sink) {
  // EINVAL and EROFS are let through because they mean the descriptor's target doesn't support
  // syncing, not that data was lost.
  if (auto* file = std::get_if<FileSink>(&sink))
    if (::fsync(file->fd) != 0 && errno != EINVAL && errno != EROFS)
      return fail(Error(platform::os_error_text(errno), errno));
  return {};
}

}  // namespace

Result<bool> read_entry(vfs::FileSystem& fs, const std::string& location, const vfs::Progress& progress, Sink sink,
                        const operations::EntryStamp& stamp, std::uint64_t limit) {
  if (stamp.meta().is_dir) return fail("Choose a file to preview");
  std::stop_token stop = progress.stop_token();
  auto reader = TRY(fs.get_reader(location, stop));
  // Bytes kept in memory get their room at once: a photo of megabytes is not copied again at each growth.
  if (auto* text = std::get_if<std::string*>(&sink))
    (*text)->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stamp.meta().size, limit)));
  std::vector<std::byte> buffer(kChunk);
  // With limit 100 and a 150-byte entry, up to 101 bytes are read but 100 kept; read then exceeds
  // limit and the answer is true.
  const std::uint64_t allowance = limit + 1;
  std::uint64_t read = 0, kept = 0;
  for (;;) {
    TRY(progress.checkpoint());
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, allowance - read));
    if (want == 0) break;
    std::size_t n = TRY(reader->read(std::span<std::byte>(buffer.data(), want), stop));
    if (n == 0) break;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - kept));
    if (keep > 0) TRY(put(sink, buffer.data(), keep));
    kept += keep;
    read += n;
  }
  reader.reset();
  TRY(flush(sink));
  TRY(stamp.check(fs, location, stop));
  return read > limit;
}

Result<bool> read_bounded(vfs::FileSystem& fs, const std::string& location, std::uint64_t limit,
                          const vfs::Progress& progress, Sink sink) {
  auto meta = TRY(fs.meta(location, progress.stop_token()));
  return read_entry(fs, location, progress, sink, operations::EntryStamp::of_entry(std::move(meta)), limit);
}

Result<bool> read_to_file(vfs::FileSystem& fs, const std::string& location, std::uint64_t limit,
                          const vfs::Progress& progress, const std::string& file) {
  // O_EXCL makes an existing path an error instead of overwriting it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error(platform::os_error_text(errno), errno));
  // A failed or cut copy leaves the file in place, so removing it falls to the caller.
  auto copied = read_bounded(fs, location, limit, progress, FileSink{fd});
  ::close(fd);
  return copied;
}

}  // namespace tovrel::preview
