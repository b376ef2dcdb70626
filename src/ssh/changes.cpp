// The write side: making, changing and removing entries on the server.
#include <deque>

#include "core/text.hpp"
#include "platform/leftovers.hpp"
#include "ssh/remote_fs.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

// Looks with lstat, which does not follow links, so a symbolic link whose target is gone still
// counts as an existing entry.
Result<void> RemoteSSHFS::ensure_absent(const std::string& path, std::stop_token stop) {
  return absent_from(path, sftp_->lstat(path, stop));
}

// Takes the finished lookup rather than making it, so that `check_new_entry` can pass in a reply
// from its batch. Success needs the server's own "no such file" status; a lost connection or a
// denied lookup fails the check instead of passing for a free name.
Result<void> RemoteSSHFS::absent_from(const std::string& path, const SftpResult<Attrs>& found) {
  if (found) return fail(Error(host_ + ":" + text::lossy_utf8(path) + " already exists", EEXIST));
  if (found.error().kind == SftpError::Kind::status && found.error().code == kFxNoSuchFile) return {};
  return fail(describe("check", path, found.error()));
}

// Sends the folder's REALPATH and the entry's LSTAT together, then collects both replies, which
// saves a round trip over asking one after the other.
Result<void> RemoteSSHFS::check_new_entry(const std::string& path, std::stop_token stop) {
  auto folder = TRY(folder_of(path));
  auto sent = sftp_->send_batch({SftpClient::realpath_request(folder), SftpClient::lstat_request(path)}, stop);
  auto real = SftpClient::reply_of(sent[0], stop);
  auto found = SftpClient::reply_of(sent[1], stop);
  // The folder is judged first: inside a missing folder the lstat also answers "no such file",
  // which `absent_from` would accept as a free name.
  TRY(folder_resolves("create", path, folder,
                      real ? SftpClient::name_of(*real) : SftpResult<std::string>(std::unexpected(real.error()))));
  return absent_from(path, found ? SftpClient::attrs_of(*found) : SftpResult<Attrs>(std::unexpected(found.error())));
}

// Besides an existing target, this refuses a folder headed for its own subtree. Anything that is
// not a folder is done after the lstat, since it cannot contain its destination.
Result<void> RemoteSSHFS::check_destination(const std::string& from, const std::string& to, std::stop_token stop) {
  TRY(ensure_absent(to, stop));
  auto source = TRY(lstat(from, stop));
  if (!source.is_dir()) return {};
  auto real_source = TRY(canonicalize(from, stop));
  // The parent is resolved, not `to`, because `to` was just found not to exist. Resolving both
  // sides lets a path that leads back into the source through a link be recognised.
  auto folder = TRY(canonicalize(vfs::posix::parent(to).value_or("."), stop));
  // Moving /a to /a/b/c compares the folder /a/b with the source /a and is refused; moving /a to
  // /d/a compares /d with /a and goes on.
  if (vfs::posix::is_within(folder, real_source))
    return fail(Error("cannot put " + text::lossy_utf8(from) + " inside itself"));
  return {};
}

// The exclusive flag makes the server refuse a name that exists, so the check and the creation are
// one step. The handle comes back open and the caller has to close it, as `create_file` does.
Result<std::string> RemoteSSHFS::create_new(const std::string& path, std::stop_token stop) {
  auto handle = sftp_->open(path, kOpenWrite | kOpenCreate | kOpenExclusive, stop);
  if (!handle) return fail(describe("create", path, handle.error()));
  return *handle;
}

void RemoteSSHFS::copy_attributes(const Attrs& source, const std::string& destination, std::stop_token stop) {
  Attrs a;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
  // becomes 0644.
  if (source.permissions) a.permissions = *source.permissions & 07777;
  // SFTP carries the two times as a pair under one flag, so they are set together or not at all.
  if (source.atime && source.mtime) {
    a.atime = source.atime;
    a.mtime = source.mtime;
  }
  (void)sftp_->setstat(destination, a, stop);  // the copy stands without its permissions and times
}

Result<void> RemoteSSHFS::create_dir(const std::string& path, std::stop_token stop) {
  TRY(check_new_entry(path, stop));
  auto made = sftp_->mkdir(path, stop);
  if (!made) return fail(describe("create", path, made.error()));
  return {};
}

// The mode travels with the MKDIR request itself, so no later setstat is needed to narrow the
// folder's permissions.
Result<void> RemoteSSHFS::create_private_dir(const std::string& path, std::stop_token stop) {
  TRY(check_new_entry(path, stop));
  auto made = sftp_->mkdir(path, stop, kWorkFolderMode);
  if (!made) return fail(describe("create", path, made.error()));
  return {};
}

// The work file is named beside the final path, so renaming it into place stays within one folder.
// A path without a parent is an error.
Result<std::string> RemoteSSHFS::work_path_for(const std::string& path) {
  auto folder = vfs::posix::parent(path);
  if (!folder) return fail(Error("cannot create " + text::lossy_utf8(path) + ": it has no parent"));
  return vfs::posix::join(*folder, platform::leftovers::stamped_work_name(platform::leftovers::kCopy));
}

std::string RemoteSSHFS::work_key() const { return "ssh:" + destination_; }

void RemoteSSHFS::made_work_file(const std::string& work, const std::string& handle, std::stop_token stop) {
  // What the server says of the file just made, to know it again: its owner and the time of its making.
  auto made = sftp_->fstat(handle, stop);
  if (!made || !made->uid || !made->mtime) return;  // not recorded: a leftover stays until removed by hand
  // The recorded time is the server's, and `sweep_recorded_work` compares it with another time
  // from the server, so the local clock plays no part.
  platform::leftovers::made_on_server(work_key(), {work, *made->uid, static_cast<std::int64_t>(*made->mtime)});
}

// Goes through the claimed records one by one. A failed lookup or a failed removal leaves the
// record unsettled; a file that is gone, is no longer ours or has just been removed settles it.
void RemoteSSHFS::sweep_recorded_work(std::stop_token stop) {
  const std::string key = work_key();
  for (auto& work : platform::leftovers::claim_server_work(key)) {
    auto now = sftp_->lstat(work.path, stop);
    if (!now && (now.error().kind != SftpError::Kind::status || now.error().code != kFxNoSuchFile))
      continue;  // looked at again at a later connection
    // Only the regular file made then, still its maker's: a folder, a link or another user's file under
    // its name is not a leftover, and neither is an older file renamed to it.
    const bool regular = now && now->permissions && (*now->permissions & 0170000) == 0100000;
    // The removal comes last in the condition, so it is sent after the type, owner and time have
    // all matched. With a recorded time of 1000, a file now at 1005 (written to since) is removed,
    // while one at 900 is left alone.
    if (regular && now->uid == work.uid && now->mtime && static_cast<std::int64_t>(*now->mtime) >= work.made &&
        !sftp_->remove(work.path, stop))
      continue;
    platform::leftovers::settled_on_server(key, work.path);
  }
}

Result<void> RemoteSSHFS::create_file(const std::string& path, const std::optional<std::string>& template_path,
                                      std::stop_token stop) {
  // With a template the whole job is a copy; without one, the file is made by an exclusive open
  // followed at once by a close.
  if (template_path) return copy_file(*template_path, path, vfs::Progress::make(), stop);
  auto handle = TRY(create_new(path, stop));
  auto closed = sftp_->close_handle(handle, stop);
  if (!closed) return fail(describe("create", path, closed.error()));
  return {};
}

Result<void> RemoteSSHFS::symlink(const std::string& target, const std::string& link, std::stop_token stop) {
  auto made = sftp_->symlink(target, link, stop);
  if (!made) return fail(describe("create link", link, made.error()));
  return {};
}

Result<void> RemoteSSHFS::delete_item(const std::string& path, bool recursive, std::stop_token stop) {
  return remove_entry(path, recursive, stop);
}

Result<void> RemoteSSHFS::remove_empty_folder(const std::string& path, std::stop_token stop) {
  auto removed = sftp_->rmdir(path, stop);
  if (removed) return {};
  // RMDIR fails alike for a folder that holds something and for other refusals: tell them apart.
  if (removed.error().kind == SftpError::Kind::status && removed.error().code == kFxFailure) {
    // The listing serves to word the error. If it fails too, or shows nothing, the server's first
    // refusal is reported below.
    auto entries = sftp_->read_dir(path, stop);
    if (entries && !entries->empty())
      return fail(
          Error("cannot delete " + host_ + ":" + text::lossy_utf8(path) + ": the folder is not empty", ENOTEMPTY));
  }
  return fail(describe("delete", path, removed.error()));
}

// The plain RENAME refuses an existing target on the server's side too, so a name made by someone
// else between the check and the request is never replaced.
Result<void> RemoteSSHFS::rename_plain(std::string_view verb, const std::string& from, const std::string& to,
                                       std::stop_token stop) {
  auto moved = sftp_->rename(from, to, stop);
  if (!moved) return fail(describe(verb, from, moved.error()));
  return {};
}

Result<void> RemoteSSHFS::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  // This check gives the clear "already exists" error; the RENAME that follows still guards
  // against a name made in between.
  TRY(ensure_absent(to, stop));
  return rename_plain("rename", from, to, stop);
}

Result<void> RemoteSSHFS::move_item(const std::string& from, const std::string& to,
                                    const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  TRY(check_destination(from, to, stop));
  // The size is read before the rename, because afterwards nothing is left at `from` to ask about.
  auto own = TRY(lstat(from, stop));
  TRY(rename_plain("move", from, to, stop));
  if (progress) progress->done.fetch_add(own.size.value_or(0));
  return {};
}

Result<void> RemoteSSHFS::set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) {
  // Permissions are the one attribute filled in, so the request leaves size, owner and times as
  // they are.
  Attrs a;
  a.permissions = mode & 07777;
  auto set = sftp_->setstat(path, a, stop);
  if (!set) return fail(describe("change permissions of", path, set.error()));
  return {};
}

// True whatever the path, since `replace_file` has a way for servers with the rename extension and
// one for those without.
bool RemoteSSHFS::replaces_files(const std::string&) { return true; }

Result<void> RemoteSSHFS::replace_file(const std::string& staged, const std::string& target, std::stop_token stop) {
  // This extension renames over an existing target in one step, so nothing has to be moved aside.
  if (sftp_->has_extension("posix-rename@openssh.com")) {
    auto replaced = sftp_->posix_rename(staged, target, stop);
    if (!replaced) return fail(describe("save", target, replaced.error()));
    return {};
  }
  // Plain RENAME refuses an existing target, so the old file moves to a free name, the staged one
  // takes its place, and the old one is removed last. This way needs a target that exists: the
  // first rename fails without one.
  auto folder = vfs::posix::parent(target);
  if (!folder) return fail(Error(host_ + ":" + text::lossy_utf8(target) + " has no folder"));
  auto name = TRY(free_name(*folder, platform::leftovers::named_after("." + vfs::posix::title(target), "old"), stop));
  auto backup = TRY(vfs::posix::join(*folder, name));
  if (auto kept = sftp_->rename(target, backup, stop); !kept) return fail(describe("save", target, kept.error()));
  // When the staged file cannot be placed, the old version is moved back. The error names the
  // backup only if that fails as well, since the user then has to find it there.
  if (auto placed = sftp_->rename(staged, target, stop); !placed) {
    Error sentence = describe("save", target, placed.error());
    if (!sftp_->rename(backup, target, stop))
      return fail(Error(sentence.message + "; the previous version is kept as " + text::lossy_utf8(backup)));
    return fail(sentence);
  }
  // The new content is already in place here, so a failure concerns just the backup left behind.
  if (auto removed = sftp_->remove(backup, stop); !removed)
    return fail(describe("remove the previous version", backup, removed.error()));
  return {};
}

Result<void> RemoteSSHFS::trash(const std::vector<std::string>&, std::stop_token) {
  return fail(Error(host_ + " has no trash: delete permanently instead (Shift+Delete)"));
}

Result<void> RemoteSSHFS::restore_entries(const std::vector<std::string>&, std::stop_token) {
  return fail(Error(host_ + " has no trash"));
}

Result<void> RemoteSSHFS::empty_trash(std::stop_token) { return fail(Error(host_ + " has no trash")); }

}  // namespace tovrel::ssh
