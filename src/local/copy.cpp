// LocalCopy and the file copies of the local disk.
#include "local/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/directory.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "platform/metadata_copy.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"
#include "vfs/posix.hpp"

namespace tovrel::local {

// Copies files, links and folders on the local disk and reports the bytes to a shared progress.
// LocalCopy writes a file under a work name beside its destination and then moves it into place,
// so the final name appears only with the whole content. Ordinary files go through
// copy_file_under, which links the progress to a blocking copy; GVfs files go through copy_gvfs,
// whose opens, reads and writes are separately interruptible. A folder is made by
// create_directory, filled from the pairs of children, and given its metadata last by
// finish_directory.
Result<void> copy_file_with(const std::string& source, const std::string& destination,
                            const std::shared_ptr<vfs::Progress>& progress, const platform::posix::CopyFunction& copy,
                            std::stop_token stop) {
  return copy_file_under(progress, stop, [&](platform::posix::CopyControl& control) {
    return copy_file_blocking(source, destination, control, copy);
  });
}

Result<void> copy_file_under(const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop,
                             const std::function<Result<void>(platform::posix::CopyControl& control)>& copy) {
  TRY(progress->checkpoint(stop));
  // The copy stops on either token, the progress's own or the caller's; this object stays in scope
  // until the copy has returned.
  core::EitherStop either(progress->stop_token(), stop);
  platform::posix::CopyControl control;
  control.stop = either.token();
  control.pause = &progress->pause_gate();
  std::uint64_t last = 0;
  // The control counts a running total, while progress->done may hold bytes of other files too, so
  // only the growth is added: totals of 100 and then 250 add 100 and then 150.
  auto pass_on = [&](platform::posix::CopyControl& c) {
    std::uint64_t copied = c.copied.load();
    if (copied > last) progress->done.fetch_add(copied - last);
    last = copied;
  };
  control.refresh = pass_on;
  auto result = copy(control);
  // Passes on the bytes copied since the last refresh, also when the copy failed; without it the
  // count would end short.
  pass_on(control);
  return result;
}

namespace {

// A file descriptor that steps run on the runtime share; closed when the last of them lets go.
struct SharedFd {
  // Stays -1 until an open succeeds, so that the destructor closes nothing after a failed one.
  int fd = -1;
  SharedFd() = default;
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  ~SharedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes a partial GVfs copy when it is still the file the copy made: "" when done (or nothing was
// there), else the diagnostic form of what went wrong.
std::string remove_partial(const std::string& destination, dev_t dev, ino_t ino) {
  // The path and identity are captured by value because the step may still be running when the
  // time limit ends the wait. The empty stop token lets the removal run even after the copy was
  // cancelled.
  auto removal = core::run_blocking(
      [destination, dev, ino]() -> Result<void> {
        struct ::stat st {};
        if (::lstat(destination.c_str(), &st) != 0) {
          if (errno == ENOENT) return {};
          return fail(platform::system_error(errno));
        }
        // Another device or inode means that the name now belongs to a different file, which is
        // left alone and counts as done.
        if (st.st_dev != dev || st.st_ino != ino) return {};
        if (::unlink(destination.c_str()) != 0) return fail(platform::system_error(errno));
        return {};
      },
      {}, core::Deadline::after(kGvfsCleanupLimit, kCleanupTimedOut));
  if (removal) return {};
  const Error& e = removal.error();
  // The time limit is told from a system error by its missing OS code and its text, the same
  // constant that is given to the deadline.
  if (e.os_code == 0 && e.message == kCleanupTimedOut)
    return "time limit of " + std::to_string(kGvfsCleanupLimit.count()) + " s elapsed";
  return "removal failed (" + std::string(platform::error_kind(e)) + "): " + e.message;
}

}  // namespace

Result<void> copy_file(const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // One GVfs side is enough to choose the interruptible copy. Both branches write directly to
  // `destination`; the work name is added by LocalCopy::copy_file.
  if (vfs::is_gvfs(text::lossy_utf8(source)) || vfs::is_gvfs(text::lossy_utf8(destination)))
    return copy_gvfs(source, destination, progress, stop);
  return copy_file_with(source, destination, progress, platform::filesystem::copy_data, stop);
}

Result<void> copy_gvfs(const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  TRY(progress->checkpoint(stop));
  TRY(platform::posix::native_path(source));
  TRY(platform::posix::native_path(destination));
  auto src = std::make_shared<SharedFd>();
  auto dst = std::make_shared<SharedFd>();

  // The source is opened before the destination is created, so a source that cannot be opened
  // leaves no empty file behind.
  TRY(progress->interruptible(
      [src, source]() -> Result<void> {
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(platform::system_error(errno));
        src->fd = fd;
        return {};
      },
      stop));
  // Private until complete, as every copy.
  auto made = TRY(progress->interruptible(
      [ dst, destination ]() -> Result<struct ::stat> {
        // O_EXCL makes an existing entry fail here, before the point from which a failure removes
        // the destination.
        int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail(platform::system_error(errno));
        dst->fd = fd;
        struct ::stat st {};
        // The device and inode taken from the open descriptor let remove_partial recognise this
        // very file later.
        if (::fstat(fd, &st) != 0) return fail(platform::system_error(errno));
        return st;
      },
      stop));

  // Gathers the steps that follow the creation in one result, so that each early return among them
  // still reaches the removal of the partial file below.
  auto body = [&]() -> Result<void> {
    // Shared with the read and write steps, so the memory stays valid for a step that is still
    // running after its wait was interrupted.
    auto buffer = std::make_shared<std::vector<char>>(platform::filesystem::kCopyChunk, '\0');
    for (;;) {
      TRY(progress->checkpoint(stop));
      std::size_t n = TRY(progress->interruptible(
          [src, buffer]() -> Result<std::size_t> {
            for (;;) {
              ssize_t got = ::read(src->fd, buffer->data(), buffer->size());
              if (got >= 0) return static_cast<std::size_t>(got);
              if (errno != EINTR) return fail(platform::system_error(errno));
            }
          },
          stop));
      // A read of 0 bytes is the end of the file; an interrupted read was already retried inside
      // the step.
      if (n == 0) break;
      TRY(progress->interruptible(
          [dst, buffer, n] { return platform::write_all(dst->fd, std::as_bytes(std::span(buffer->data(), n))); },
          stop));
      // Counted only after the whole chunk was written, so the progress never runs ahead of the
      // destination.
      progress->done.fetch_add(n);
    }
    // Nothing is buffered on this side: the data is with the system once written.
    TRY(progress->checkpoint(stop));
    // Metadata comes after the last write, since a later write would change the modification time
    // again.
    return core::run_blocking(
        [source, destination] { return platform::filesystem::copy_metadata(source, destination); }, stop);
  };
  auto result = body();
  if (result) return result;
  // The copy's own error is returned unchanged when the partial file is gone; otherwise its
  // message also names the place where output may remain.
  std::string left = remove_partial(destination, made.st_dev, made.st_ino);
  if (left.empty()) return result;
  return fail(
      Error(result.error().message + "; partial output may remain at " + text::lossy_utf8(destination) + ": " + left));
}

namespace {

using transfer::coordinator::ChildPair;
using transfer::coordinator::EntryKind;
using transfer::coordinator::Inspected;

// Adds a slash only where one is needed: "/" and "a" give "/a", "/a" and "b" give "/a/b", and an
// empty folder gives the bare name.
std::string join_path(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// The children of an open source folder, read as they are asked for.
class ChildStream final : public vfs::Stream<ChildPair> {
 public:
  ChildStream(Directory dir, std::string source, std::string destination)
      : dir_(std::move(dir)), source_(std::move(source)), destination_(std::move(destination)) {}

  // Each call reads one entry. A read error is handed out once and ends the stream just as the end
  // of the folder does; later calls answer none.
  std::optional<Result<ChildPair>> next(std::stop_token) override {
    if (ended_) return std::nullopt;
    auto entry = dir_.next();
    if (!entry) {
      ended_ = true;
      return Result<ChildPair>(std::unexpect, platform::system_error(entry.error()));
    }
    // The outer result carries a read error, the inner one is empty at the end of the folder.
    if (!*entry) {
      ended_ = true;
      return std::nullopt;
    }
    std::string_view name = (*entry)->name;
    return Result<ChildPair>(ChildPair{join_path(source_, name), join_path(destination_, name)});
  }

 private:
  Directory dir_;
  std::string source_;
  std::string destination_;
  bool ended_ = false;
};

}  // namespace

// The stream takes over the open folder and both paths, so it does not depend on the caller's
// variables.
vfs::StreamPtr<ChildPair> child_pairs(Directory dir, std::string source, std::string destination) {
  return std::make_unique<ChildStream>(std::move(dir), std::move(source), std::move(destination));
}

namespace {

// Makes the file `destination` with `write`, which writes it whole under the hidden work name it is
// given beside `destination`; the work file is renamed into place, never over an existing entry, once
// complete and checked. A copy cut short therefore never leaves a partial file under the final name.
Result<void> write_beside(const std::string& destination,
                          const std::function<Result<void>(const std::string& work)>& write) {
  auto work = TRY(work_file_for(destination));
  // A failed write returns before the placement, so `destination` is not touched.
  TRY(write(work));
  return place_work_file(work, destination);
}

}  // namespace

// Chooses the work path in the destination's own folder, because neither a rename nor a hard link
// can cross file systems.
Result<std::string> work_file_for(const std::string& destination) {
  const char* path = TRY(platform::posix::native_path(destination));
  auto parent = paths::parent(destination);
  if (!parent) return fail(Error("destination has no parent"));
  // An existing entry fails at once, as the exclusive create of the file itself would.
  struct ::stat st {};
  // lstat does not follow links, so a dangling link also counts as an existing entry. This only
  // saves a useless copy; the placement decides again once the data is written.
  if (::lstat(path, &st) == 0) return fail(platform::system_error(EEXIST));
  if (errno != ENOENT) return fail(platform::system_error(errno));
  return join_path(*parent, platform::leftovers::work_name(platform::leftovers::kCopy));
}

Result<void> place_work_file(const std::string& work, const std::string& destination) {
  const char* path = TRY(platform::posix::native_path(destination));
  // With AT_FDCWD both paths are resolved as ordinary paths, relative ones from the current
  // folder.
  return place_work_file_at(AT_FDCWD, work, path);
}

namespace {

// Tries up to three ways in turn: the no-replace rename, a hard link, and a plain rename after a
// look at the place. Only EINVAL and ENOSYS lead past the first; an EEXIST from it is final.
Result<void> rename_work_file_at(int folder, const std::string& work, const std::string& name) {
  auto placed = platform::filesystem::rename_no_replace_at(folder, work, folder, name);
  if (!placed && (placed.error().os_code == EINVAL || placed.error().os_code == ENOSYS)) {
    // A file system without the no-replace rename: a hard link, which never replaces either.
    if (::linkat(folder, work.c_str(), folder, name.c_str(), 0) == 0) {
      ::unlinkat(folder, work.c_str(), 0);
      // After the link both names stood for the same file, so dropping the work name leaves the
      // complete copy under its final one.
      return {};
    }
    // The link's EEXIST replaces the rename's error so that the caller learns the real reason; a
    // link error not handled here keeps the error of the rename.
    if (errno == EEXIST) {
      placed = fail(platform::system_error(EEXIST));
    } else if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) {
      // Nor links (a mount of a remote device): a rename once the place is seen free.
      struct ::stat st {};
      // renameat would replace an existing entry without a word, so the look has to come first,
      // and only ENOENT lets the rename go on.
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        placed = fail(platform::system_error(EEXIST));
      else if (errno != ENOENT)
        placed = fail(platform::system_error(errno));
      else if (::renameat(folder, work.c_str(), folder, name.c_str()) == 0)
        return {};
      else
        placed = fail(platform::system_error(errno));
    }
  }
  if (!placed) ::unlinkat(folder, work.c_str(), 0);  // the complete copy whose place was taken meanwhile
  return placed;
}

}  // namespace

// Both names are taken relative to `folder`. After a failure the work file is unlinked as well, so
// another attempt needs a new copy and not just a second call.
Result<void> place_work_file_at(int folder, const std::string& work, const std::string& name) {
  auto placed = rename_work_file_at(folder, work, name);
  platform::leftovers::settled(work);  // placed, or removed
  return placed;
}

LocalCopy::LocalCopy(GvfsTest is_gvfs, std::string root) : is_gvfs_(std::move(is_gvfs)), root_(std::move(root)) {
  // An empty test falls back to the usual one. A test given here decides only for
  // LocalCopy::copy_file; the free copy_file always asks vfs::is_gvfs.
  if (!is_gvfs_) is_gvfs_ = [](std::string_view path) { return vfs::is_gvfs(path); };
}

// Adds the source's path to errors from below the root, so that a failure deep in a tree can be
// located: with root "/a", an error on "/a/b" becomes "cannot copy /a/b: ...". Cancellations and
// errors of the root itself pass unchanged, and the OS code is kept.
Result<void> LocalCopy::named(const std::string& source, Result<void> result) const {
  if (result || result.error().is_cancelled() || root_.empty() || source == root_) return result;
  return fail(Error("cannot copy " + text::lossy_utf8(source) + ": " + result.error().message, result.error().os_code));
}

Result<Inspected> LocalCopy::inspect(const std::string& source, std::stop_token) {
  const char* path = TRY(platform::posix::native_path(source));
  struct ::stat st {};
  // lstat describes a link itself, so a link to a folder is copied as a link and not walked into.
  if (::lstat(path, &st) != 0) return fail(platform::system_error(errno));
  Inspected out;
  auto name = paths::file_name(source);
  out.name = name ? std::string(*name) : std::string();
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  // Pipes, sockets and devices end in an error, as they have no finite content to copy; opening a
  // pipe for reading could even block.
  if (S_ISDIR(st.st_mode))
    out.kind = EntryKind::folder;
  else if (S_ISREG(st.st_mode))
    out.kind = EntryKind::file;
  else if (S_ISLNK(st.st_mode))
    out.kind = EntryKind::link;
  else
    return fail(Error(text::lossy_utf8(source) + " is not a regular file"));
  return out;
}

// Only opening the folder can fail here with a named error; errors while reading it come later,
// out of the stream.
Result<vfs::StreamPtr<ChildPair>> LocalCopy::children(const std::string& source, const std::string& destination,
                                                      std::stop_token) {
  TRY(platform::posix::native_path(source));
  auto dir = Directory::open(source);
  if (!dir) return fail(named(source, fail(platform::system_error(dir.error()))).error());
  return child_pairs(std::move(*dir), source, destination);
}

Result<void> LocalCopy::create_directory(const std::string& destination, std::stop_token) {
  const char* path = TRY(platform::posix::native_path(destination));
  // Private until `finish_directory` gives it the source folder's permissions.
  if (::mkdir(path, 0700) != 0) return fail(platform::system_error(errno));
  return {};
}

Result<void> LocalCopy::copy_file(const std::string& source, const std::string& destination,
                                  const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                  std::optional<std::uint32_t>, std::stop_token stop) {
  Result<void> result;
  if (is_gvfs_(text::lossy_utf8(source)) || is_gvfs_(text::lossy_utf8(destination))) {
    // A mount that stops answering holds the runtime, not the operation: the work name and the
    // placement run there too.
    auto work = progress->interruptible([destination] { return work_file_for(destination); }, stop);
    // Announced before copy_gvfs creates the file; place_work_file_at ends this with `settled`.
    if (work) platform::leftovers::making(*work);  // swept if this process ends first
    if (work) result = copy_gvfs(source, *work, progress, stop);
    // When copy_gvfs failed, neither branch runs and `result` keeps its error; it has already
    // tried to remove its partial file.
    if (work && result)
      result = progress->interruptible([w = *work, destination] { return place_work_file(w, destination); }, stop);
    else if (!work)
      result = fail(std::move(work).error());
  } else
    result = write_beside(destination, [&](const std::string& work) {
      return copy_file_under(progress, stop, [&](platform::posix::CopyControl& control) {
        control.work_path = work;
        return copy_file_blocking(source, work, control, platform::filesystem::copy_data);
      });
    });
  // Set only once the file stands under its final name; on failure the caller's value stays as it
  // was.
  if (result) created = true;
  return named(source, std::move(result));
}

Result<void> LocalCopy::copy_symlink(const std::string& source, const std::string& destination, std::stop_token) {
  TRY(platform::posix::native_path(source));
  TRY(platform::posix::native_path(destination));
  auto parent = paths::parent(destination);
  auto name = paths::file_name(destination);
  if (!parent || !name) return fail(Error("destination has no parent"));
  // The link is made in a private work folder held open from its making to the final rename, so that
  // a folder put under the work name meanwhile receives nothing.
  platform::Fd dir(::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(platform::system_error(errno));
  auto folder = TRY(platform::leftovers::WorkFolder::make(dir.get(), *parent, platform::leftovers::kLink));

  auto sequence = [&]() -> Result<void> {
    // readlink does not report a cut target, so a completely filled buffer counts as too small. A
    // target of 300 bytes fills 256, the buffer doubles to 512, and the second call returns 300,
    // which fits.
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
      if (n < 0) return fail(platform::system_error(errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), folder.fd(), "link") != 0) return fail(platform::system_error(errno));
    // The metadata is set before the rename, so the link appears under its final name already
    // finished.
    TRY(platform::filesystem::copy_metadata_at(AT_FDCWD, source, folder.fd(), "link"));
    return platform::filesystem::rename_no_replace_at(folder.fd(), "link", dir.get(), std::string(*name));
  };
  // The sequence is run first and its result kept, so that the work folder is removed after
  // success and failure alike.
  auto result = named(source, sequence());
  // The work folder holds the link only when it did not take its place.
  auto removed = folder.remove();
  if (removed) return result;
  // A work folder that could not be removed makes even a successful copy an error, whose text then
  // begins with "link copied".
  return fail(Error((result ? std::string("link copied") : result.error().message) +
                    "; temporary link output may remain at " + text::lossy_utf8(folder.path()) + ": " +
                    removed.error().message));
}

// Has to run after the children are in place: adding entries changes the folder's modification
// time, and a source folder without write permission would keep an ordinary user from adding them.
Result<void> LocalCopy::finish_directory(const std::string& source, const std::string& destination,
                                         std::optional<std::uint32_t>, std::stop_token) {
  return named(source, platform::filesystem::copy_metadata(source, destination));
}

// Removes whatever entry has this name, a folder with its whole content, so the caller must pass
// only what its own copy made. A missing entry is a success, and a link is unlinked, not followed.
// The caller's stop token is ignored, so a cancelled transfer still cleans up, within the time
// limit.
Result<void> LocalCopy::cleanup(const std::string& destination, std::stop_token) {
  TRY(platform::posix::native_path(destination));
  return core::run_blocking(
      [destination]() -> Result<void> {
        struct ::stat st {};
        if (::lstat(destination.c_str(), &st) != 0) {
          if (errno == ENOENT) return {};
          return fail(platform::system_error(errno));
        }
        if (S_ISDIR(st.st_mode)) return platform::filesystem::remove_tree(destination);
        if (::unlink(destination.c_str()) != 0) return fail(platform::system_error(errno));
        return {};
      },
      {}, core::Deadline::after(kCleanupLimit, kCleanupTimedOut));
}

// For display only: bytes that are not valid UTF-8 are not kept, so the text may not lead back to
// the file.
std::string LocalCopy::describe(const std::string& destination) { return text::lossy_utf8(destination); }

}  // namespace tovrel::local
