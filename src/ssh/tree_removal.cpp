// Removing a tree on the server without ever reading or removing through a link, and the check of the
// folder an entry is made or removed in.
//
// SFTP has no request relative to an open folder: every request names a path, which the server
// resolves again, so a folder swapped for a link between two requests redirects the next one. Paths
// handed to this back end are the server's resolved paths (navigation and transfers resolve them), so
// the folder of an entry made or removed must resolve to itself; `check_folder` compares the server's
// REALPATH of it with the path, right before the entry is made or removed.
//
// A tree goes by the server's own rm where the host runs a POSIX shell that sees this session's files:
// the shell enters the tree's folder (links resolved), checks that it is that folder and that the tree
// is a folder and not a link, and rm removes it relative to that folder, opening each folder below
// without following a link. Elsewhere the tree is walked over SFTP, and each folder is checked to
// resolve to the path the walk expects right before it is read and again before its entries and itself
// are removed; at the first difference the removal stops, and the answer names the folder and keeps
// what remains.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "ssh/command.hpp"
#include "ssh/remote_fs.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

namespace {

// What a removal on the server answers when its checks find the folder changed.
constexpr const char* kChangedMark = "tovrel:changed";
constexpr int kChangedStatus = 3;
// ssh's own failure (it could not connect or run the command): nothing was removed.
constexpr int kSshFailed = 255;
// What of rm's error output is kept for the answer.
constexpr std::size_t kErrorTail = 65536;

std::string shown(const std::string& path) { return text::lossy_utf8(path); }

bool no_such_file(const SftpError& error) {
  return error.kind == SftpError::Kind::status && error.code == kFxNoSuchFile;
}

// The sentence of an rm that failed: its first line about the tree, and how many more there were.
std::string rm_said(const std::string& errors) {
  std::vector<std::string> lines;
  std::string_view rest(errors);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("rm:")) lines.emplace_back(text::trim(line.substr(3)));
  }
  if (lines.empty()) return "the server's rm failed";
  std::string out = text::lossy_utf8(lines.front());
  if (lines.size() > 1) out += " (and " + std::to_string(lines.size() - 1) + " more)";
  return out;
}

}  // namespace

Result<std::string> RemoteSSHFS::folder_of(const std::string& path) const {
  auto folder = vfs::posix::parent(path);
  if (!folder) return fail(Error(host_ + ":" + shown(path) + " has no folder"));
  std::string absolute = *folder;
  if (!absolute.starts_with("/")) {
    std::string rest = absolute == "~" ? std::string() : absolute.starts_with("~/") ? absolute.substr(2) : absolute;
    absolute = rest.empty() || rest == "." ? home_ : TRY(vfs::posix::join(home_, rest));
  }
  while (absolute.size() > 1 && absolute.ends_with("/")) absolute.pop_back();
  return absolute;
}

Result<void> RemoteSSHFS::folder_resolves(std::string_view verb, const std::string& path, const std::string& folder,
                                          const SftpResult<std::string>& real) const {
  if (!real) return fail(describe(verb, path, real.error()));
  if (*real == folder) return {};
  return fail(Error("cannot " + std::string(verb) + " " + host_ + ":" + shown(path) + ": " + host_ + ":" +
                    shown(folder) + " now leads to " + shown(*real)));
}

Result<void> RemoteSSHFS::check_folder(std::string_view verb, const std::string& path, std::stop_token stop) {
  auto folder = TRY(folder_of(path));
  return folder_resolves(verb, path, folder, sftp_->realpath(folder, stop));
}

bool RemoteSSHFS::removes_on_host() {
  auto found = tools();
  return found.rm && found.folder == home_;
}

std::uint32_t RemoteSSHFS::new_file_mode() { return 0666 & ~tools().umask.value_or(022); }

Result<RemoteSSHFS::ScriptEnd> RemoteSSHFS::run_to_end(const std::string& script, std::stop_token stop) {
  auto child = std::make_shared<platform::PipedChild>(TRY(run_script(script)));
  child->close_input();
  int out = child->take_output();
  int err = child->take_error();
  ScriptEnd end;
  {
    std::stop_callback kill(stop, [child] { child->kill(); });
    // Both pipes are read together: a login may write much to either.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    char buffer[8192];
    for (int open = 2; open > 0;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (auto& fd : fds) {
        if (fd.fd < 0 || !fd.revents) continue;
        ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fd.fd);
          fd.fd = -1;
          --open;
          continue;
        }
        if (&fd == &fds[1] && end.errors.size() < kErrorTail) end.errors.append(buffer, static_cast<std::size_t>(n));
      }
    }
    for (auto& fd : fds)
      if (fd.fd >= 0) ::close(fd.fd);
  }
  end.status = child->wait();
  if (stop.stop_requested()) return fail(Error::cancelled());
  return end;
}

Result<void> RemoteSSHFS::remove_entry(const std::string& root, bool recursive, std::stop_token stop) {
  const std::string name = vfs::posix::title(root);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail(Error("cannot delete " + host_ + ":" + shown(root) + ": it names no entry"));
  const std::string folder = TRY(folder_of(root));
  // The tree's folder is the one the path names, and the tree is a folder and not a link to one.
  auto sent = sftp_->send_batch({SftpClient::realpath_request(folder), SftpClient::lstat_request(root)}, stop);
  auto real = SftpClient::reply_of(sent[0], stop);
  auto own = SftpClient::reply_of(sent[1], stop);
  TRY(folder_resolves("delete", root, folder,
                      real ? SftpClient::name_of(*real) : SftpResult<std::string>(std::unexpected(real.error()))));
  auto attrs = own ? SftpClient::attrs_of(*own) : SftpResult<Attrs>(std::unexpected(own.error()));
  if (!attrs) return fail(describe("read", root, attrs.error()));
  const std::string path = TRY(vfs::posix::join(folder, name));
  if (!recursive || !attrs->is_dir()) {
    // What stands under the name now (a link among them) goes itself; nothing it leads to goes, and
    // a folder only goes with `recursive`.
    auto removed = sftp_->remove(path, stop);
    if (!removed) return fail(describe("delete", root, removed.error()));
    return {};
  }
  if (path.find('\n') == std::string::npos && removes_on_host()) {
    auto removed = remove_on_host(root, folder, name, stop);
    if (removed) return {};
    if (!removed.error().message.empty()) return removed;
    // ssh did not run the removal: the walk below does it.
  }
  return remove_walking(root, path, stop);
}

Result<void> RemoteSSHFS::remove_on_host(const std::string& root, const std::string& folder, const std::string& name,
                                         std::stop_token stop) {
  const std::string f = shell_quote(folder), n = shell_quote(name);
  const std::string script = "cd -P -- " + f + " && [ \"$(pwd -P)\" = " + f + " ] && [ -d " + n + " ] && [ ! -L " + n +
                             " ] || { printf '" + kChangedMark + "\\n' >&2; exit " + std::to_string(kChangedStatus) +
                             "; }; LC_ALL=C exec rm -rf -- " + n;
  auto end = TRY(run_to_end(script, stop));
  if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
    // A host that answers every command with something else (an SFTP-only account) ran no rm: then the
    // tree is still there, and the walk removes it.
    auto left = sftp_->lstat(TRY(vfs::posix::join(folder, name)), stop);
    if (!left && no_such_file(left.error())) return {};
    return fail(Error(""));
  }
  if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == kSshFailed) return fail(Error(""));
  if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == kChangedStatus &&
      end.errors.find(kChangedMark) != std::string::npos)
    return fail(vfs::changed_entry(host_ + ":" + root));
  return fail(Error("cannot delete " + host_ + ":" + shown(root) + ": " + rm_said(end.errors)));
}

Result<void> RemoteSSHFS::remove_walking(const std::string& root, const std::string& real_root, std::stop_token stop) {
  struct Folder {
    std::string path;  // as the walk names it
    std::string real;  // where it must resolve
  };
  auto kept = [&](const Folder& folder) {
    return fail(Error("cannot delete " + host_ + ":" + shown(root) + ": " + host_ + ":" + shown(folder.path) +
                      " is no longer the folder being deleted; it and what remains of the folder were kept"));
  };
  // Whether the folder still resolves where the walk expects: a real folder, not a link.
  auto in_place = [&](const Folder& folder, bool own) -> Result<bool> {
    std::vector<BatchRequest> batch{SftpClient::realpath_request(folder.path)};
    if (own) batch.push_back(SftpClient::lstat_request(folder.path));
    auto sent = sftp_->send_batch(std::move(batch), stop);
    auto real = SftpClient::reply_of(sent[0], stop);
    if (own) {
      auto found = SftpClient::reply_of(sent[1], stop);
      auto attrs = found ? SftpClient::attrs_of(*found) : SftpResult<Attrs>(std::unexpected(found.error()));
      if (!attrs) return fail(describe("delete", folder.path, attrs.error()));
      if (!attrs->is_dir()) return false;
    }
    auto resolved = real ? SftpClient::name_of(*real) : SftpResult<std::string>(std::unexpected(real.error()));
    if (!resolved) return fail(describe("delete", folder.path, resolved.error()));
    return *resolved == folder.real;
  };

  std::vector<Folder> folders{{root, real_root}};
  for (std::size_t at = 0; at < folders.size(); ++at) {
    const Folder folder = folders[at];
    if (!TRY(in_place(folder, true))) return kept(folder);
    auto entries = TRY(read_dir(folder.path, stop));
    if (!TRY(in_place(folder, false))) return kept(folder);
    for (auto& e : entries) {
      auto path = TRY(vfs::posix::join(folder.path, e.name));
      if (e.attrs.is_dir()) {
        folders.push_back({std::move(path), TRY(vfs::posix::join(folder.real, e.name))});
        continue;
      }
      auto removed = sftp_->remove(path, stop);
      if (!removed && !no_such_file(removed.error())) return fail(describe("delete", path, removed.error()));
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (!TRY(in_place(*it, false))) return kept(*it);
    auto removed = sftp_->rmdir(it->path, stop);
    if (!removed) return fail(describe("delete", it->path, removed.error()));
  }
  return {};
}

}  // namespace tovrel::ssh
