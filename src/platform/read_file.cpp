/*
 * Reads a file into a string with an open, read and close loop that retries interrupted reads. One
 * function cuts the text at its limit and counts that as success; the other takes regular files
 * alone and treats anything past the limit as an error.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os_error.hpp"

namespace tovrel::platform {

Result<std::string> read_whole_file(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error(os_error_text(errno), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(Error(os_error_text(e), e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A read brings up to 65536 bytes and can overshoot, so the text is cut back: with a limit of
    // 100, a 5000-byte file gives its first 100 bytes.
    if (out.size() >= limit) {
      out.resize(limit);
      break;
    }
  }
  ::close(fd);
  return out;
}

Result<std::string> read_regular_file(const std::string& path, std::size_t limit) {
  // Opening a FIFO for reading waits for a writer unless the open does not block.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Error(os_error_text(errno), errno));
  // Callers build the error before this closes the descriptor, so close cannot change the errno
  // being reported.
  auto refuse = [fd](Error error) {
    ::close(fd);
    return fail(std::move(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(Error(os_error_text(errno), errno));
  if (S_ISDIR(st.st_mode)) return refuse(Error(os_error_text(EISDIR), EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse(Error("not a regular file"));
  const Error too_large("larger than " + std::to_string(limit / 1024) + " KiB", EFBIG);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return refuse(too_large);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(Error(os_error_text(errno), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The size from fstat may be out of date by now, so the bytes are counted too; exactly `limit`
    // bytes still pass.
    if (out.size() > limit) return refuse(too_large);
  }
  ::close(fd);
  return out;
}

}  // namespace tovrel::platform
