/*
 * Reads, writes and removes entries under one open folder, starting from its descriptor instead of
 * resolving full paths again. The two factories open that folder, either the one holding a listed
 * entry or a recorded folder itself. The read, write and removal operations then run as blocking
 * tasks: `find` turns the path into an open parent folder and a last name, and system calls act on
 * that pair. With a listed entry, `check_top` compares what is met under its name with the
 * listing. Removing a moved source takes two calls on the same object with the same path:
 * `prepare_move_removal` stores a record in `records_`, and `remove_moved` consumes it.
 */
#include "local/held_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/copy.hpp"
#include "local/directory.hpp"
#include "local/file_ops.hpp"
#include "local/local_fs.hpp"
#include "local/paths.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "platform/metadata_copy.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::local {

namespace {

// "{what} {path}: {reason}", keeping the reason's error number.
Error held_named(std::string_view what, const std::string& path, const Error& reason) {
  return Error(std::string(what) + " " + text::lossy_utf8(path) + ": " + reason.message, reason.os_code);
}

// The failure of a system call on `path`: a link met where none may be is the stamp check's refusal.
Error held_failed(std::string_view what, const std::string& path, int code) {
  // With `O_NOFOLLOW`, opening a name that is a link reports `ELOOP`, so this code means that the
  // entry is no longer what the copy expected. Other codes keep their system message.
  if (code == ELOOP) return vfs::changed_entry(path);
  return platform::os_error(what, path, code);
}

// Reads the status of the entry itself: a link yields the link's own status, so callers can
// recognise it with `S_ISLNK`.
Result<struct ::stat> held_status(int folder, const std::string& name, const std::string& path) {
  struct ::stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(held_failed("cannot read", path, errno));
  return st;
}

}  // namespace

// Takes over the open folder. `path` is the textual prefix that `find` strips from requests, so it
// must name the same folder as the descriptor. Without an `entry`, `check_top` accepts everything.
HeldFolder::HeldFolder(OpenFolder folder, std::string path, std::optional<vfs::FileMeta> entry)
    : folder_(std::move(folder)), path_(std::move(path)), entry_(std::move(entry)) {}

// Holds the folder that contains `listed` and keeps the listing as `entry_`, so later calls can
// tell whether the name still leads to the listed entry. `listed` is captured by value because the
// task must not depend on the caller's reference.
Result<std::shared_ptr<HeldFolder>> HeldFolder::of_listed(const vfs::FileMeta& listed, std::stop_token stop) {
  return core::run_blocking(
      [listed]() -> Result<std::shared_ptr<HeldFolder>> {
        const std::string path = listed.path;
        auto entry =
            TRY(open_listed(listed, [&path](const Error& reason) { return held_named("cannot read", path, reason); }));
        // The prefix comes from the opened result, so `path_` and the descriptor are taken from
        // the same source.
        return std::make_shared<HeldFolder>(std::move(entry.folder), std::move(entry.folder_path), listed);
      },
      stop);
}

// Holds the recorded folder itself, not its parent. There is no listed entry below it to compare
// with, hence the `nullopt`.
Result<std::shared_ptr<HeldFolder>> HeldFolder::of_folder(const vfs::FileMeta& record, std::stop_token stop) {
  return core::run_blocking(
      [record]() -> Result<std::shared_ptr<HeldFolder>> {
        const std::string path = record.path;
        auto folder = TRY(open_recorded_folder(
            record, [&path](const Error& reason) { return held_named("cannot open", path, reason); }));
        return std::make_shared<HeldFolder>(std::move(folder), path, std::nullopt);
      },
      stop);
}

// Resolves `path` to an open parent folder and a last name without touching the last entry, which
// may not exist yet. With `path_` "/a/b", the path "/a/b/c/d/e" gives the parts c, d and e: c and
// d are opened in turn and the result is d's descriptor with the name e. The returned `Found` owns
// the last folder it opened, so it must stay alive while `found.folder` is in use.
Result<HeldFolder::Found> HeldFolder::find(const std::string& path) const {
  std::string_view rest(path);
  const bool root = path_ == "/";
  // A bare prefix match is not enough. With `path_` "/a/b", "/a/bc" is refused because the next
  // character is not a slash, and "/a/b" because nothing follows it. The root already ends in its
  // slash and needs no such test.
  if (!rest.starts_with(path_) || (!root && (rest.size() <= path_.size() || rest[path_.size()] != '/')))
    return fail(held_named("cannot open", path, platform::system_error(EXDEV)));
  // Drops the prefix together with its slash: five characters for "/a/b", one for the root.
  rest.remove_prefix(root ? 1 : path_.size() + 1);
  std::vector<std::string> parts;
  for (auto part : paths::components(rest)) {
    // The prefix test only compares text, so "/a/b/../x" passes it. Opening ".." would climb out
    // of the held folder.
    if (part == "..") return fail(held_named("cannot open", path, platform::system_error(EXDEV)));
    parts.emplace_back(part);
  }
  // Nothing is left to name, for instance when the path is the root folder itself.
  if (parts.empty()) return fail(held_named("cannot open", path, platform::system_error(EINVAL)));

  // `top` is true when the entry lies directly in the held folder. The part count is read here,
  // before `pop_back` shortens the list. The starting descriptor is borrowed from `folder_`, so
  // `opened` is empty until a subfolder is entered.
  Found found{std::nullopt, folder_.fd(), std::move(parts.back()), parts.size() == 1};
  parts.pop_back();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The parent must still be open at this point: it is replaced, and so released, only after its
    // child has been opened.
    auto next = OpenFolder::open_in(found.folder, parts[i]);
    if (!next) {
      const int code = next.error().os_code;
      // A link or a non-folder on the way means the tree changed, which is reported as a changed
      // entry instead of a plain open failure.
      if (code == ELOOP || code == ENOTDIR) return fail(vfs::changed_entry(path));
      return fail(held_named("cannot open", path, next.error()));
    }
    found.opened = std::move(*next);
    found.folder = found.opened->fd();
    // Only the first folder below the held one can be the listed entry, so it is compared once, by
    // the status of the opened descriptor. Deeper folders are reached through it.
    if (i == 0) {
      struct ::stat st {};
      if (::fstat(found.folder, &st) != 0) return fail(held_failed("cannot open", path, errno));
      // `check_top` reads just the name and the `top` flag, so the -1 is never used as a
      // descriptor.
      TRY(check_top(Found{std::nullopt, -1, parts[0], true}, st, path));
    }
  }
  return found;
}

// Refuses when `status` no longer matches the listed entry. Entries deeper down, and neighbours
// with another name, pass without comparison, as does everything when no entry was given.
Result<void> HeldFolder::check_top(const Found& found, const struct ::stat& status, const std::string& path) const {
  if (!found.top || !entry_) return {};
  const vfs::FileMeta& e = *entry_;
  if (auto name = paths::file_name(e.path.str()); !name || *name != found.name) return {};
  // The kinds told apart are link, folder and anything else. A FIFO in place of a listed file
  // therefore passes this test, and `get_reader` does its own check for a regular file.
  const bool same_kind =
      e.is_symlink ? S_ISLNK(status.st_mode) : !S_ISLNK(status.st_mode) && S_ISDIR(status.st_mode) == e.is_dir;
  const vfs::Identity now{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  // A listing without an identity is compared by kind alone.
  if (!same_kind || (e.identity && *e.identity != now)) return fail(vfs::changed_entry(path));
  return {};
}

// ---- reading ---------------------------------------------------------------------------------------------

Result<vfs::FileMeta> HeldFolder::meta(const std::string& path, std::stop_token stop) {
  // `keep` holds this object until the task ends, even if the caller has let go of it.
  // `shared_from_this` requires that a `shared_ptr` owns the object, as both factories arrange.
  // The other operations that capture `keep` depend on the same rule.
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<vfs::FileMeta> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        TRY(check_top(found, st, path));
        // A link's target is not looked at: the copy takes a link as a link.
        return LocalFS::file_meta(vfs::EntryPath(path), found.name, st, std::nullopt, std::nullopt);
      },
      stop);
}

Result<std::vector<vfs::FileMeta>> HeldFolder::list_dir(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<std::vector<vfs::FileMeta>> {
        auto found = TRY(find(path));
        // The folder is opened before its status is read, so the check covers the very folder that
        // is then listed, whatever happens to its name afterwards.
        auto opened = OpenFolder::open_in(found.folder, found.name);
        if (!opened) return fail(held_failed("cannot read", path, opened.error().os_code));
        struct ::stat st {};
        if (::fstat(opened->fd(), &st) != 0) return fail(held_failed("cannot read", path, errno));
        TRY(check_top(found, st, path));
        // "." is resolved inside the opened folder, so the name is not looked up a second time.
        auto dir = Directory::open_at(opened->fd(), ".");
        if (!dir) return fail(held_failed("cannot read", path, dir.error()));
        const auto folder = LocalFS::folder_text(path);
        std::vector<vfs::FileMeta> out;
        for (;;) {
          auto next = dir->next();
          if (!next) return fail(held_failed("cannot read", path, next.error()));
          // An empty value without an error marks the end of the folder. An error midway discards
          // the entries gathered so far, so a partial list is never returned as complete.
          if (!*next) break;
          out.push_back(LocalFS::entry_meta(*dir, folder, (*next)->name, false));
        }
        return out;
      },
      stop);
}

Result<std::unique_ptr<vfs::Reader>> HeldFolder::get_reader(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<std::unique_ptr<vfs::Reader>> {
        auto found = TRY(find(path));
        // Neither a link nor a FIFO is waited on or followed.
        int fd = ::openat(found.folder, found.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(held_failed("cannot open", path, errno));
        // Wrapped before the checks, so each early return below also closes the descriptor.
        auto reader = file_reader(fd);  // closes the descriptor with it
        struct ::stat st {};
        if (::fstat(fd, &st) != 0) return fail(held_failed("cannot open", path, errno));
        TRY(check_top(found, st, path));
        if (!S_ISREG(st.st_mode)) return fail(Error("cannot open " + text::lossy_utf8(path) + ": not a regular file"));
        // The non-blocking flag was needed only for the open, where a FIFO could have made it
        // wait. It is cleared so the reader works on an ordinary blocking descriptor.
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
          return fail(held_failed("cannot open", path, errno));
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return reader;
      },
      stop);
}

Result<std::string> HeldFolder::read_link(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<std::string> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        TRY(check_top(found, st, path));
        std::string target(256, '\0');
        for (;;) {
          ssize_t n = ::readlinkat(found.folder, found.name.c_str(), target.data(), target.size());
          if (n < 0) return fail(platform::os_error("cannot read link", path, errno));
          // `readlinkat` cuts a long target without an error, so a completely filled buffer may
          // hold only part of it. A 300-byte target fills the first 256 bytes, the buffer grows to
          // 512, and the second call returns 300. A target of exactly 256 bytes also takes the
          // second round.
          if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
          }
          target.resize(target.size() * 2);
        }
      },
      stop);
}

// The size is that of the entry itself: for a link, the length of its target text.
Result<std::uint64_t> HeldFolder::get_file_size(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<std::uint64_t> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        return static_cast<std::uint64_t>(st.st_size);
      },
      stop);
}

Result<bool> HeldFolder::has_extended_attributes(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<bool> {
        auto found = TRY(find(path));
        // The entry named in its open folder: the folder's path is not resolved again.
        auto names = platform::xattrs::names_at(found.folder, found.name);
        if (!names) return fail(held_named("cannot read", path, names.error()));
        return !names->empty();
      },
      stop);
}

// ---- writing ---------------------------------------------------------------------------------------------

Result<void> HeldFolder::create_dir(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<void> {
        auto found = TRY(find(path));
        // The process's umask reduces these permissions. An entry already present under the name
        // makes the call fail, so an existing folder is not taken over.
        if (::mkdirat(found.folder, found.name.c_str(), 0777) != 0)
          return fail(held_failed("cannot create", path, errno));
        return {};
      },
      stop);
}

namespace {

// Writes a file under a hidden work name in its held folder and gives it its name, never over an
// existing entry, only once complete: a copy cut short leaves no partial file under the final name.
class HeldPlacedWriter final : public vfs::Writer {
 public:
  HeldPlacedWriter(int fd, platform::Fd folder, std::string work, std::string name, std::string path)
      : inner_(file_writer(fd)),
        folder_(std::move(folder)),
        work_(std::move(work)),
        name_(std::move(name)),
        path_(std::move(path)) {}
  // The inner writer is released before the work file is unlinked. Unless `shutdown` succeeded,
  // the work file is removed; a failure to do so is ignored, since a destructor has no way to
  // return it.
  ~HeldPlacedWriter() override {
    inner_.reset();
    if (!placed_) ::unlinkat(folder_.get(), work_.c_str(), 0);
  }

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    return inner_->write(data, std::move(stop));
  }
  // Data is finished before the rename, so the final name appears only after the inner writer has
  // shut down without an error. If either step fails, `placed_` stays false and the destructor
  // removes the work file.
  Result<void> shutdown(std::stop_token stop) override {
    TRY(inner_->shutdown(stop));
    auto placed = core::run_blocking([this] { return place_work_file_at(folder_.get(), work_, name_); }, stop);
    if (!placed) return fail(held_named("cannot create", path_, placed.error()));
    placed_ = true;
    return {};
  }
  bool stops_promptly() const override { return inner_->stops_promptly(); }

 private:
  std::unique_ptr<vfs::Writer> inner_;
  // The writer's own descriptor of the folder, used for both the rename and the removal. It keeps
  // working after the `HeldFolder` is gone.
  platform::Fd folder_;
  std::string work_;
  std::string name_;
  std::string path_;
  bool placed_ = false;
};

}  // namespace

Result<std::unique_ptr<vfs::Writer>> HeldFolder::get_writer(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<std::unique_ptr<vfs::Writer>> {
        auto found = TRY(find(path));
        // An existing entry fails at once, as the exclusive create of the file itself would.
        struct ::stat st {};
        if (::fstatat(found.folder, found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          return fail(held_failed("cannot create", path, EEXIST));
        // Here the absence of the entry is the expected outcome. Any other error leaves it unknown
        // whether the name is free, so it ends the attempt.
        if (errno != ENOENT) return fail(held_failed("cannot create", path, errno));
        // The descriptor in `found` lasts only until this task returns, while the writer needs the
        // folder until its rename or removal. The duplicate gives it a handle of its own.
        platform::Fd folder(::fcntl(found.folder, F_DUPFD_CLOEXEC, 0));
        if (folder.get() < 0) return fail(held_failed("cannot create", path, errno));
        auto work = platform::leftovers::work_name(platform::leftovers::kCopy);
        // The work file's full path, used only for the leftovers calls; the file itself is created
        // through the descriptor. If no path can be built, those calls are skipped and the write
        // still goes ahead.
        std::optional<std::string> at;
        if (auto parent = paths::parent(path))
          if (auto joined = vfs::posix::join(*parent, work)) at = std::move(*joined);
        if (at) platform::leftovers::making(*at);
        // `O_EXCL` makes an existing entry with the work name an error, so its contents are never
        // overwritten.
        int fd = ::openat(folder.get(), work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return fail(held_failed("cannot create", path, errno));
        if (at) platform::leftovers::made_open(fd, *at);
        return std::unique_ptr<vfs::Writer>(
            std::make_unique<HeldPlacedWriter>(fd, std::move(folder), std::move(work), found.name, path));
      },
      stop);
}

Result<void> HeldFolder::symlink(const std::string& target, const std::string& link, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), target, link]() -> Result<void> {
        auto found = TRY(find(link));
        // The target is stored as given, without checking that it exists. An existing entry at the
        // link's name makes the call fail.
        if (::symlinkat(target.c_str(), found.folder, found.name.c_str()) != 0)
          return fail(held_failed("cannot create link", link, errno));
        return {};
      },
      stop);
}

Result<void> HeldFolder::set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path, mode]() -> Result<void> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        // `fchmodat` with no flags follows a link and would change its target, so a link is
        // refused first.
        if (S_ISLNK(st.st_mode)) return fail(vfs::changed_entry(path));  // the copy made no link here
        if (::fchmodat(found.folder, found.name.c_str(), static_cast<mode_t>(mode), 0) != 0)
          return fail(held_failed("cannot change permissions of", path, errno));
        return {};
      },
      stop);
}

// Deletes whatever stands at `path`: a folder with its contents, anything else by a single unlink.
// A link to a folder counts as a link here, so its target is left alone. A missing entry is
// reported as a failure.
Result<void> HeldFolder::cleanup_created(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<void> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        if (S_ISDIR(st.st_mode)) {
          auto removed = platform::filesystem::remove_tree_at(found.folder, found.name);
          if (!removed) return fail(held_named("cannot delete", path, removed.error()));
          return {};
        }
        if (::unlinkat(found.folder, found.name.c_str(), 0) != 0)
          return fail(held_failed("cannot delete", path, errno));
        return {};
      },
      stop);
}

// ---- removing a moved source ---------------------------------------------------------------------------------

Result<vfs::MoveSnapshot> HeldFolder::prepare_move_removal(const std::string& path, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<vfs::MoveSnapshot> {
        auto found = TRY(find(path));
        auto st = TRY(held_status(found.folder, found.name, path));
        TRY(check_top(found, st, path));
        // The record is taken before the lock, so other calls do not wait while the tree is read.
        auto record = TreeRecord::take(found.folder, found.name);
        if (!record) return fail(held_named("cannot read", path, record.error()));
        std::lock_guard lock(records_mu_);
        // Preparing the same path again replaces the earlier record. The returned snapshot is
        // empty because the real record stays in this object, under the exact path text.
        records_.insert_or_assign(path, std::move(*record));
        return vfs::MoveSnapshot{};
      },
      stop);
}

// Removes the source by the record from `prepare_move_removal`; the flag and the snapshot are not
// used.
Result<void> HeldFolder::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot&, std::stop_token stop) {
  return core::run_blocking(
      [this, keep = shared_from_this(), path]() -> Result<void> {
        std::optional<TreeRecord> record;
        {
          std::lock_guard lock(records_mu_);
          auto kept = records_.find(path);
          // Without a record there is nothing to compare the source with, so nothing is deleted.
          if (kept == records_.end()) return fail(held_named("cannot delete", path, Error(vfs::kUnsupported)));
          record = std::move(kept->second);
          // A record serves one attempt. Even if the removal then fails, another call needs a new
          // `prepare_move_removal` first.
          records_.erase(kept);
        }
        auto found = TRY(find(path));
        auto kept = TRY(record->remove_keeping(found.folder, found.name, path));
        if (kept.empty()) return {};
        // Entries that were left in place turn the result into a failure listing them, so the
        // caller does not take the source as fully removed.
        return fail(vfs::originals_kept(std::move(kept)));
      },
      stop);
}

// ---- refused ------------------------------------------------------------------------------------------------

Result<std::string> HeldFolder::home_dir(std::stop_token) { return fail(Error(unsupported())); }
// This and the other refused operations fail at once, without starting a task or touching the
// disk.
Result<std::optional<std::string>> HeldFolder::parent(const std::string&, std::stop_token) {
  return fail(Error(unsupported()));
}
Result<std::string> HeldFolder::canonicalize(const std::string&, std::stop_token) { return fail(Error(unsupported())); }
Result<void> HeldFolder::delete_item(const std::string&, bool, std::stop_token) { return fail(Error(unsupported())); }
Result<void> HeldFolder::rename(const std::string&, const std::string&, std::stop_token) {
  return fail(Error(unsupported()));
}
Result<void> HeldFolder::create_file(const std::string&, const std::optional<std::string>&, std::stop_token) {
  return fail(Error(unsupported()));
}
Result<void> HeldFolder::copy_file(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                                   std::stop_token) {
  return fail(Error(unsupported()));
}
Result<void> HeldFolder::move_item(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                                   std::stop_token) {
  return fail(Error(unsupported()));
}
// The return type cannot carry an error, so the answer is an empty list.
std::vector<vfs::Place> HeldFolder::places(std::stop_token) { return {}; }

}  // namespace tovrel::local
