#include "platform/file_copy.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "core/text.hpp"
#include "platform/fd.hpp"
#include "platform/metadata_copy.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace tovrel::platform {

namespace {

using namespace std::chrono_literals;

bool same_time(const struct ::timespec& a, const struct ::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Moves up to `len` bytes from `in` at `*in_off` to `out` at `*out_off`, advancing both; 0 at the end
// of the source. `kernel` says whether the kernel may still copy by itself; it is cleared (and the
// buffer used from then on) once it refuses these two files.
Result<std::size_t> copy_chunk(int in, int out, loff_t* in_off, loff_t* out_off, std::size_t len, bool& kernel,
                               std::unique_ptr<char[]>& buffer, std::size_t buffer_size) {
  while (kernel) {
    ssize_t n = ::copy_file_range(in, in_off, out, out_off, len, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
        errno == EPERM || errno == ETXTBSY) {
      kernel = false;
      break;
    }
    return fail(system_error(errno));
  }
  if (!buffer) buffer.reset(new char[buffer_size]());  // zero-filled, allocated once per file
  len = std::min(len, buffer_size);
  ssize_t got;
  do {
    got = ::pread(in, buffer.get(), len, *in_off);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(system_error(errno));
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(got)) {
    ssize_t put =
        ::pwrite(out, buffer.get() + done, static_cast<std::size_t>(got) - done, *out_off + static_cast<loff_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (put == 0) return fail(Error("failed to write whole buffer"));
    done += static_cast<std::size_t>(put);
  }
  *in_off += got;
  *out_off += got;
  return static_cast<std::size_t>(got);
}

}  // namespace

namespace posix {

Result<void> CopyControl::checkpoint() {
  if (refresh) refresh(*this);
  if (pause && !pause->wait_if_paused(stop)) return fail(Error::cancelled());
  if (stop.stop_requested()) return fail(Error::cancelled());
  return {};
}

Result<void> copy_file_blocking(const std::string& source, const std::string& destination, CopyControl& control,
                                const CopyFunction& copy) {
  const char* src_path = TRY(native_path(source));
  const char* dst_path = TRY(native_path(destination));
  return copy_file_blocking_at(AT_FDCWD, src_path, AT_FDCWD, dst_path, source, destination, control, copy);
}

Result<void> copy_file_blocking_at(int source_dir, const std::string& source_name, int destination_dir,
                                   const std::string& destination_name, const std::string& source,
                                   const std::string& destination, CopyControl& control, const CopyFunction& copy,
                                   const SourceCheck& check) {
  TRY(control.checkpoint());
  const char* src_name = TRY(native_path(source_name));
  const char* dst_name = TRY(native_path(destination_name));

  // Neither a link nor a FIFO is followed or waited on: only a regular file is read.
  Fd src(::openat(source_dir, src_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (src.get() < 0) return fail(system_error(errno));
  struct ::stat first {};
  if (::fstat(src.get(), &first) != 0) return fail(system_error(errno));
  if (!S_ISREG(first.st_mode)) return fail(Error("source is not a regular file"));
  if (check) TRY(check(first));
  // O_NONBLOCK changes nothing for a regular file's reads: it stays set.

  // Private until the copy is complete: the source's permissions come with the metadata at the end.
  // The file this copy made is the open one: its identity is read from it when it is needed.
  if (!control.work_path.empty()) leftovers::making(control.work_path);
  Fd dst(::openat(destination_dir, dst_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (dst.get() < 0) return fail(system_error(errno));
  if (!control.work_path.empty()) leftovers::made_open(dst.get(), control.work_path);

  auto owned = [&]() -> Result<void> {
    control.source_status = &first;
    auto copied = copy(src.get(), dst.get(), source, destination, control);
    control.source_status = nullptr;
    TRY(std::move(copied));
    TRY(control.checkpoint());
    struct ::stat now {};
    if (::fstat(src.get(), &now) != 0) return fail(system_error(errno));
    if (now.st_size != first.st_size || !same_time(now.st_mtim, first.st_mtim) ||
        !same_time(now.st_ctim, first.st_ctim))
      return fail(Error("source data or metadata changed during copy"));
    struct ::stat written {};
    if (::fstat(dst.get(), &written) != 0) return fail(system_error(errno));
    struct ::stat there {};
    if (::fstatat(destination_dir, dst_name, &there, AT_SYMLINK_NOFOLLOW) != 0) return fail(system_error(errno));
    if (there.st_dev != written.st_dev || there.st_ino != written.st_ino)
      return fail(Error("copy destination changed"));
    if (written.st_size != first.st_size) return fail(Error("copied file size does not match the source"));
    control.copied.store(static_cast<std::uint64_t>(first.st_size));
    return {};
  };
  auto result = owned();
  if (result) return result;

  struct ::stat made {};
  struct ::stat there {};
  if (::fstat(dst.get(), &made) == 0 && ::fstatat(destination_dir, dst_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      there.st_dev == made.st_dev && there.st_ino == made.st_ino && ::unlinkat(destination_dir, dst_name, 0) != 0) {
    int e = errno;
    return fail(Error(result.error().message + "; partial output may remain at " + text::lossy_utf8(destination) +
                      ": " + os_error_text(e)));
  }
  return result;
}

}  // namespace posix

namespace filesystem {

Result<void> copy_data(int source_fd, int destination_fd, const std::string&, const std::string&,
                       posix::CopyControl& control) {
  struct ::stat st {};
  if (control.source_status)
    st = *control.source_status;
  else if (::fstat(source_fd, &st) != 0)
    return fail(system_error(errno));
  // A small file needs no 1 MiB buffer (used only where the kernel does not copy by itself).
  std::size_t buffer_size =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, 4096, kCopyChunk);
  std::unique_ptr<char[]> buffer;
  bool kernel = true;
  loff_t in_off = 0;
  loff_t out_off = 0;

  // A file with fewer blocks than its size has holes: only its data ranges are copied.
  bool sparse =
      st.st_size > 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
  if (sparse) {
    for (;;) {
      TRY(control.checkpoint());
      off_t data = ::lseek(source_fd, in_off, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // nothing but a hole up to the end
        if (errno == EINVAL && in_off == 0) {
          sparse = false;  // the file system cannot tell: copy every byte
          break;
        }
        return fail(system_error(errno));
      }
      off_t hole = ::lseek(source_fd, data, SEEK_HOLE);
      if (hole < 0) return fail(system_error(errno));
      in_off = data;
      out_off = data;
      bool ended = false;
      while (in_off < hole) {
        TRY(control.checkpoint());
        std::size_t want = std::min<std::size_t>(kCopyChunk, static_cast<std::size_t>(hole - in_off));
        std::size_t n =
            TRY(copy_chunk(source_fd, destination_fd, &in_off, &out_off, want, kernel, buffer, buffer_size));
        if (n == 0) {
          ended = true;
          break;
        }
        control.copied.fetch_add(n);
      }
      if (ended) break;
    }
    if (sparse) {
      struct ::stat now {};
      if (::fstat(source_fd, &now) != 0) return fail(system_error(errno));
      if (::ftruncate(destination_fd, now.st_size) != 0) return fail(system_error(errno));
    }
  }
  if (!sparse) {
    for (;;) {
      TRY(control.checkpoint());
      std::size_t n =
          TRY(copy_chunk(source_fd, destination_fd, &in_off, &out_off, kCopyChunk, kernel, buffer, buffer_size));
      if (n == 0) break;
      control.copied.fetch_add(n);
      // All the file said it holds is copied: more data would change its size and time, which the
      // verification after the copy catches, so the read that finds the end can be spared.
      if (st.st_size > 0 && in_off >= st.st_size) break;
    }
  }
  // The metadata of the file as opened (a change since then fails the verification that follows),
  // through the open files so that no path is looked up again.
  return copy_open_metadata(source_fd, st, destination_fd);
}

}  // namespace filesystem

}  // namespace tovrel::platform
