#include "local/held_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "local/copy.hpp"
#include "local/directory.hpp"
#include "platform/file_copy.hpp"
#include "platform/leftovers.hpp"
#include "platform/metadata_copy.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "platform/rename.hpp"
#include "vfs/listed.hpp"

namespace tovrel::local {

namespace {

// The path of the work name `work` in the folder that holds `destination`.
std::string work_path_beside(const std::string& destination, const std::string& work) {
  return destination.substr(0, destination.rfind('/') + 1) + work;
}

// Open folders a copy keeps for its next steps at most.
constexpr std::size_t kKeptFolders = 64;

using transfer::coordinator::ChildPair;
using transfer::coordinator::EntryKind;
using transfer::coordinator::Inspected;

vfs::Identity identity_of(const struct ::stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The failure of opening a folder on the way: a link or something else where a folder was is the stamp
// check's refusal.
Error opening_failed(const std::string& path, const Error& reason) {
  if (reason.os_code == ELOOP || reason.os_code == ENOTDIR) return vfs::changed_entry(path);
  return reason;
}

Result<std::string> read_link_at(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(platform::system_error(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

HeldCopy::HeldCopy(CopyEnd from, std::optional<vfs::Identity> identity, CopyEnd to)
    : source_{std::move(from), {}}, destination_{std::move(to), {}}, identity_(identity) {}

Result<HeldCopy::SharedFd> HeldCopy::open_folder(int parent, const std::string& name, struct ::stat& status) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(platform::system_error(errno));
  auto opened = std::make_shared<const platform::Fd>(fd);
  if (::fstat(fd, &status) != 0) return fail(platform::system_error(errno));
  return opened;
}

void HeldCopy::remember(Side& side, const std::string& path, const struct ::stat& status, SharedFd fd) {
  std::lock_guard lock(mu_);
  const int which = &side == &source_ ? 0 : 1;
  auto [it, fresh] = side.known.try_emplace(path, Known{status.st_dev, status.st_ino, nullptr, used_.end()});
  if (!fresh && it->second.fd) used_.erase(it->second.used);
  it->second.fd = std::move(fd);
  used_.emplace_front(which, path);
  it->second.used = used_.begin();
  while (used_.size() > kKeptFolders) {
    auto [side_of, oldest] = used_.back();
    used_.pop_back();
    auto& kept = (side_of == 0 ? source_ : destination_).known.at(oldest);
    kept.fd = nullptr;
    kept.used = used_.end();
  }
}

void HeldCopy::forget(Side& side, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = side.known.find(path);
  if (it == side.known.end()) return;
  if (it->second.fd) used_.erase(it->second.used);
  side.known.erase(it);
}

Result<HeldCopy::SharedFd> HeldCopy::folder(Side& side, const std::string& path) {
  {
    std::lock_guard lock(mu_);
    auto it = side.known.find(path);
    if (it == side.known.end()) return fail(vfs::changed_entry(path));  // never reached as a folder
    if (it->second.fd) {
      used_.splice(used_.begin(), used_, it->second.used);
      return it->second.fd;
    }
  }
  // Closed since: opened again from its parent and compared with its record.
  auto at = TRY(place(side, path));
  struct ::stat st {};
  auto opened = open_folder(at.folder, at.name, st);
  if (!opened) return fail(opening_failed(path, opened.error()));
  {
    std::lock_guard lock(mu_);
    auto it = side.known.find(path);
    if (it == side.known.end() || it->second.device != st.st_dev || it->second.inode != st.st_ino)
      return fail(vfs::changed_entry(path));
  }
  remember(side, path, st, *opened);
  return std::move(*opened);
}

Result<HeldCopy::Place> HeldCopy::place(Side& side, const std::string& path) {
  const std::string& root = side.end.path;
  if (path == root) return Place{nullptr, side.end.folder, side.end.name};
  // Below the root, each path is its folder's path, "/" and a name (as the children were named).
  const auto slash = path.rfind('/');
  if (!path.starts_with(root) || path.size() <= root.size() || slash == std::string::npos || slash < root.size() ||
      (root != "/" && path[root.size()] != '/'))
    return fail(Error("cannot open " + text::lossy_utf8(path) + ": " + platform::system_error(EXDEV).message, EXDEV));
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  auto held = TRY(folder(side, parent));
  const int fd = held->get();
  return Place{std::move(held), fd, path.substr(slash + 1)};
}

Result<void> HeldCopy::named(const std::string& source, Result<void> result) const {
  if (result) return result;
  return fail(named(source, std::move(result).error()));
}

Error HeldCopy::named(const std::string& source, Error error) const {
  if (error.is_cancelled() || source == source_.end.path) return error;
  return Error("cannot copy " + text::lossy_utf8(source) + ": " + error.message, error.os_code);
}

// ---- the steps -------------------------------------------------------------------------------------------

Result<Inspected> HeldCopy::inspect(const std::string& source, std::stop_token) {
  auto inspected = [&]() -> Result<Inspected> {
    auto at = TRY(place(source_, source));
    struct ::stat st {};
    if (::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(platform::system_error(errno));
    if (source == source_.end.path && identity_ && *identity_ != identity_of(st))
      return fail(vfs::changed_entry(source));
    Inspected out;
    out.name = at.name;
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      // Held from here on: what the copy reads below it comes from this folder.
      struct ::stat opened_status {};
      auto opened = open_folder(at.folder, at.name, opened_status);
      if (!opened) return fail(opening_failed(source, opened.error()));
      if (identity_of(opened_status) != identity_of(st)) return fail(vfs::changed_entry(source));
      remember(source_, source, opened_status, std::move(*opened));
      out.kind = EntryKind::folder;
    } else if (S_ISREG(st.st_mode)) {
      out.kind = EntryKind::file;
    } else if (S_ISLNK(st.st_mode)) {
      out.kind = EntryKind::link;
    } else {
      return fail(Error(text::lossy_utf8(source) + " is not a regular file"));
    }
    return out;
  }();
  if (!inspected) return fail(named(source, std::move(inspected).error()));
  return inspected;
}

Result<vfs::StreamPtr<ChildPair>> HeldCopy::children(const std::string& source, const std::string& destination,
                                                     std::stop_token) {
  auto held = folder(source_, source);
  if (!held) return fail(named(source, std::move(held).error()));
  auto dir = Directory::open_at((*held)->get(), ".");
  if (!dir) return fail(named(source, platform::system_error(dir.error())));
  return child_pairs(std::move(*dir), source, destination);
}

Result<void> HeldCopy::create_directory(const std::string& destination, std::stop_token) {
  auto at = TRY(place(destination_, destination));
  // Private until `finish_directory` gives it the source folder's permissions.
  if (::mkdirat(at.folder, at.name.c_str(), 0700) != 0) return fail(platform::system_error(errno));
  struct ::stat st {};
  auto opened = open_folder(at.folder, at.name, st);
  if (!opened) return fail(opening_failed(destination, opened.error()));
  // Only a folder this process made is written into: one put in its place meanwhile is someone else's.
  if (st.st_uid != ::geteuid()) return fail(vfs::changed_entry(destination));
  remember(destination_, destination, st, std::move(*opened));
  if (destination == destination_.end.path) {
    std::lock_guard lock(mu_);
    made_ = identity_of(st);
  }
  return {};
}

Result<void> HeldCopy::copy_file(const std::string& source, const std::string& destination,
                                 const std::shared_ptr<vfs::Progress>& progress, bool& created,
                                 std::optional<std::uint32_t>, std::stop_token stop) {
  auto result = [&]() -> Result<void> {
    auto from = TRY(place(source_, source));
    auto to = TRY(place(destination_, destination));
    // Written whole under a hidden work name beside its place, and renamed into place, never over an
    // existing entry, once complete and checked. Whether the place is free is the rename's to tell: the
    // root's was checked before the copy began, and the others lie in folders this copy made.
    const std::string work = platform::leftovers::work_name(platform::leftovers::kCopy);
    platform::posix::SourceCheck root_check;
    if (source == source_.end.path && identity_) {
      root_check = [&](const struct ::stat& opened) -> Result<void> {
        if (identity_of(opened) != *identity_) return fail(vfs::changed_entry(source));
        return {};
      };
    }
    TRY(copy_file_under(progress, stop, [&](platform::posix::CopyControl& control) {
      control.work_path = work_path_beside(destination, work);
      return platform::posix::copy_file_blocking_at(from.folder, from.name, to.folder, work, source, destination,
                                                    control, platform::filesystem::copy_data, root_check);
    }));
    return place_work_file_at(to.folder, work, to.name);
  }();
  if (result) created = true;
  return named(source, std::move(result));
}

Result<void> HeldCopy::copy_symlink(const std::string& source, const std::string& destination, std::stop_token) {
  auto from = place(source_, source);
  if (!from) return fail(named(source, std::move(from).error()));
  auto to = TRY(place(destination_, destination));
  // The link is made and given its metadata in a private work folder, then renamed into place.
  const std::string work = platform::leftovers::work_name(platform::leftovers::kLink);
  if (::mkdirat(to.folder, work.c_str(), 0700) != 0) return fail(platform::system_error(errno));
  struct ::stat st {};
  auto held = open_folder(to.folder, work, st);
  if (held) platform::leftovers::made_open((*held)->get(), work_path_beside(destination, work));

  auto sequence = [&]() -> Result<void> {
    if (!held) return fail(opening_failed(destination, held.error()));
    if (st.st_uid != ::geteuid()) return fail(vfs::changed_entry(destination));
    const int folder = (*held)->get();
    if (source == source_.end.path && identity_) {
      struct ::stat now {};
      if (::fstatat(from->folder, from->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(platform::system_error(errno));
      if (identity_of(now) != *identity_) return fail(vfs::changed_entry(source));
    }
    auto target = TRY(read_link_at(from->folder, from->name));
    if (::symlinkat(target.c_str(), folder, "link") != 0) return fail(platform::system_error(errno));
    TRY(platform::filesystem::copy_metadata_at(from->folder, from->name, folder, "link"));
    return platform::filesystem::rename_no_replace_at(folder, "link", to.folder, to.name);
  };
  auto result = named(source, sequence());
  // The work folder holds the link only when it did not take its place.
  Result<void> removed;
  if (held && ::unlinkat((*held)->get(), "link", 0) != 0 && errno != ENOENT)
    removed = fail(platform::system_error(errno));
  if (removed && ::unlinkat(to.folder, work.c_str(), AT_REMOVEDIR) != 0) removed = fail(platform::system_error(errno));
  if (removed) return result;
  return fail(Error((result ? std::string("link copied") : result.error().message) +
                    "; temporary link output may remain at " + text::lossy_utf8(work_path_beside(destination, work)) +
                    ": " + removed.error().message));
}

Result<void> HeldCopy::finish_directory(const std::string& source, const std::string& destination,
                                        std::optional<std::uint32_t>, std::stop_token) {
  auto result = [&]() -> Result<void> {
    auto from = TRY(folder(source_, source));
    auto to = TRY(folder(destination_, destination));
    struct ::stat st {};
    if (::fstat(from->get(), &st) != 0) return fail(platform::system_error(errno));
    return platform::filesystem::copy_open_metadata(from->get(), st, to->get());
  }();
  forget(source_, source);
  forget(destination_, destination);
  return named(source, std::move(result));
}

Result<void> HeldCopy::cleanup(const std::string& destination, std::stop_token) {
  std::optional<vfs::Identity> made;
  {
    std::lock_guard lock(mu_);
    made = made_;
  }
  // A file or link takes its name only once complete: a failed copy of one has left nothing there.
  if (destination != destination_.end.path || !made) return {};
  // The removal may outlive this copy when its time runs out: it holds its own handle of the folder.
  auto at = std::make_shared<const platform::Fd>(::fcntl(destination_.end.folder, F_DUPFD_CLOEXEC, 0));
  if (at->get() < 0) return fail(platform::system_error(errno));
  return core::run_blocking(
      [at, name = destination_.end.name, made]() -> Result<void> {
        struct ::stat st {};
        if (::fstatat(at->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) return {};
          return fail(platform::system_error(errno));
        }
        if (!S_ISDIR(st.st_mode) || identity_of(st) != *made) return {};  // no longer what this copy made
        return platform::filesystem::remove_tree_at(at->get(), name);
      },
      {}, core::Deadline::after(kCleanupLimit, kCleanupTimedOut));
}

std::string HeldCopy::describe(const std::string& destination) { return text::lossy_utf8(destination); }

}  // namespace tovrel::local
