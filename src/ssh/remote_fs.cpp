// The session: connecting, closing, the failure sentences, and the read side of the file system.
#include "ssh/remote_fs.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "ssh/command.hpp"
#include "vfs/posix.hpp"
#include "vfs/walk.hpp"

namespace tovrel::ssh {

namespace {

// `connect` applies this limit twice, first to starting the session and then to waiting for the
// sweep, each with its own fresh deadline.
constexpr auto kConnectLimit = std::chrono::seconds(20);
constexpr auto kCloseLimit = std::chrono::seconds(5);
// How long the server's shell is given to let the readers of a FIFO go on.
constexpr auto kReleaseLimit = std::chrono::seconds(20);
// Sending STATs ahead lets their round trips overlap, while this bound keeps the number of
// unanswered requests small in a folder full of links.
constexpr std::size_t kLinkStatWindow = 64;
// Why the requests that still waited when the session was closed failed.
constexpr const char* kClosed = "the connection was closed";

// Used for the text of sentences alone: the conversion may lose bytes, so its result must not go
// back to the server as a path.
std::string shown(const std::string& path) { return text::lossy_utf8(path); }

// What the connecting task hands back to `connect` once both the SFTP start and the first REALPATH
// have succeeded.
struct Opened {
  std::shared_ptr<SftpClient> sftp;
  std::string home;
};

// Lets the server processes that wait in the OPEN of the FIFO at `path` go on, in the background: the
// server's shell opens the FIFO for reading and writing, which never waits, and closes it again at once,
// so that each waiting OPEN ends (a process whose session is gone then ends too). Nothing is opened
// once the path is no longer a FIFO.
void release_fifo_readers(std::string host, std::string destination, std::string path) {
  // The thread is detached and owns copies of its strings, because the session that asked for the
  // release may be destroyed before it finishes.
  std::thread([host = std::move(host), destination = std::move(destination), path = std::move(path)] {
    auto child = start_script(host, destination, "f=" + shell_quote(path) + "; [ -p \"$f\" ] && : 3<>\"$f\"");
    if (!child) return;
    // Nothing is fed to the script, so its input is closed at once and a remote command that reads
    // it meets the end of input.
    child->close_input();
    // Its output is read to its end (a login may write much) and dropped; past the limit the child is
    // ended with its value.
    const auto until = std::chrono::steady_clock::now() + kReleaseLimit;
    // Both pipes are drained together: if one were left unread, the child could block on writing
    // to it and never finish.
    std::vector<pollfd> open{{child->output(), POLLIN, 0}, {child->error(), POLLIN, 0}};
    char buffer[4096];
    while (!open.empty()) {
      // The time left is worked out again on each turn, so neither a steady trickle of output nor
      // repeated signals can stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      int ready = ::poll(open.data(), open.size(), static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      // Each ready descriptor gets one read per turn, which does not block after `poll` reported
      // it. End of file or a real error drops the descriptor, and the loop ends when both are
      // gone; an interrupted read is tried again on a later turn.
      std::erase_if(open, [&](const pollfd& p) {
        if (p.revents == 0) return false;
        ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
      });
    }
    (void)child->wait();
  }).detach();
}

}  // namespace

// Turns a failed request into a sentence by its kind. Every kind except `transport` returns inside
// the switch and leaves the session usable; `transport` falls out of it, clears `alive` and
// reports the connection as lost.
Error describe(const std::string& host, std::atomic<bool>& alive, std::string_view verb, const std::string& path,
               const SftpError& error) {
  // Builds texts such as "cannot read web:/etc/x: permission denied". The code is an errno value
  // where the status maps to one, and 0 otherwise.
  auto sentence = [&](std::string_view reason, int code = 0) {
    return Error("cannot " + std::string(verb) + " " + host + ":" + shown(path) + ": " + std::string(reason), code);
  };
  switch (error.kind) {
    case SftpError::Kind::cancelled: return Error::cancelled();
    case SftpError::Kind::extension: return sentence("the server does not support \u201c" + error.message + "\u201d");
    case SftpError::Kind::status: {
      if (error.code == kFxNoSuchFile) return sentence("no such file or directory", ENOENT);
      if (error.code == kFxPermissionDenied) return sentence("permission denied", EACCES);
      if (error.code == kFxOpUnsupported) return sentence("not supported by the server", ENOTSUP);
      // The server's own text is cut at its first NUL; without one, `find` gives npos and the
      // whole message stays. `message` must outlive `trimmed`, which is a view into it.
      const std::string message = text::lossy_utf8(error.message.substr(0, error.message.find('\0')));
      std::string_view trimmed = text::trim(message);
      return sentence(trimmed.empty() ? "the server refused" : trimmed);
    }
    case SftpError::Kind::limit: return sentence(error.message);
    case SftpError::Kind::transport: break;
  }
  alive.store(false);
  return Error("Connection to " + host + " lost (" + error.message + "). Open the location again to reconnect.");
}

// Picks the advice by searching for OpenSSH's known phrases, and the first match wins: output
// holding both "Permission denied" and "timed out" gets the authentication text. The cleaned
// output is part of every answer, so an unrecognised failure still shows its cause.
std::string connect_failure(const ssh_config::SshProfile& profile, const std::string& said) {
  // ssh ends its lines with "\r\n"; the sentence separates them with line feeds alone.
  std::string detail;
  detail.reserve(said.size());
  // The CR of a "\r\n" pair is dropped and a lone CR becomes a line feed, so "a\r\nb\rc" turns
  // into "a\nb\nc". The size test comes first to keep `said[i + 1]` inside the string at a final
  // CR.
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (said[i] != '\r') {
      detail.push_back(said[i]);
    } else if (i + 1 == said.size() || said[i + 1] != '\n') {
      detail.push_back('\n');
    }
  }
  const std::string desc = profile.user + "@" + profile.host + ":" + std::to_string(profile.port);
  const std::string& alias = profile.alias;
  if (detail.find("Permission denied") != std::string::npos)
    return "Authentication to " + alias + " (" + desc +
           ") failed. Tovrel connects with keys only and cannot ask for a password or passphrase: load your key "
           "into the agent (ssh-add" +
           (profile.identity_file ? " " + *profile.identity_file : std::string()) +
           "), or install one on the server (ssh-copy-id " + alias + "). ssh said: " + detail;
  if (detail.find("Host key verification failed") != std::string::npos ||
      detail.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos)
    return "The host key of " + alias +
           " does not match ~/.ssh/known_hosts: the server was reinstalled or someone is intercepting the "
           "connection. Check with `ssh " +
           alias + "` in a terminal. ssh said: " + detail;
  if (detail.find("Could not resolve hostname") != std::string::npos) return "Cannot find " + alias + ": " + detail;
  if (detail.find("timed out") != std::string::npos) return alias + " (" + desc + ") did not answer: " + detail;
  return "Cannot connect to " + alias + " (" + desc + "): " + detail;
}

// Starts ssh, opens SFTP over its pipes within the limit, then builds the file system and sweeps
// old work files. Any failure before the file system exists closes the process and returns a
// sentence; the sweep's outcome does not affect the result.
Result<std::shared_ptr<RemoteSSHFS>> RemoteSSHFS::connect(const ssh_config::SshProfile& profile, std::stop_token stop) {
  // The alias becomes a word of ssh's command line, so a refused one must return here, before any
  // process is started.
  TRY(validate_destination(profile.alias));
  std::string dest = ssh::destination(profile.alias);
  SshCommand cmd = ssh_command();
  // "--" ends ssh's options, so nothing after it is ever read as one.
  for (const char* word : {"-s", "--"}) cmd.argv.emplace_back(word);
  cmd.argv.push_back(dest);
  cmd.argv.emplace_back("sftp");
  auto started = platform::PipedChild::start(cmd.argv, cmd.environment);
  if (!started)
    return fail(Error("Cannot start OpenSSH: " + started.error().message +
                      ". Install the OpenSSH client and ensure ssh is on PATH."));
  platform::PipedChild child = std::move(*started);
  // The pipe ends are taken out before `child` is moved into the `SshProcess`; the SFTP client
  // talks over them while the process object keeps the child itself.
  int requests = child.take_input();
  int replies = child.take_output();
  // One flag shared by the process object and the file system: `describe` clears it on a transport
  // failure, and `alive()` reads it.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto process = std::make_unique<SshProcess>(std::move(child), alive);

  auto opened = core::run_blocking(
      [requests, replies]() -> Result<Opened> {
        auto sftp = SftpClient::start(requests, replies);
        if (!sftp)
          return fail(Error("SFTP service did not start (is the sftp subsystem enabled?): " + sftp.error().message));
        // REALPATH of "." yields the login folder, the base for "~" and relative paths in
        // `canonicalize`. It also proves that the server answers requests before the session is
        // handed out.
        auto home = (*sftp)->realpath(".", {});
        if (!home) return fail(Error("cannot find the login directory: " + home.error().message));
        return Opened{std::move(*sftp), std::move(*home)};
      },
      stop, core::Deadline::after(kConnectLimit, "connection or SFTP startup timed out"));
  // Cancelling returns as it is, without a connection sentence. Otherwise ssh's error output is
  // preferred, and the attempt's own text stands in when there is none: the deadline's "timed out"
  // text then makes `connect_failure` say that the host did not answer.
  if (!opened) {
    process->close();
    if (opened.error().is_cancelled()) return fail(opened.error());
    std::string detail(text::trim(text::lossy_utf8(process->stderr_tail())));
    if (detail.empty()) detail = opened.error().message;
    return fail(Error(connect_failure(profile, detail)));
  }
  auto fs = std::make_shared<RemoteSSHFS>(profile.alias, std::move(opened->sftp), std::move(process),
                                          std::move(opened->home), std::move(alive), std::move(dest));
  // What killed processes of this configuration left on this server goes first; tidying that takes too
  // long goes on in the background.
  (void)core::run_blocking(
      [fs](std::stop_token token) -> Result<void> {
        // The captured shared pointer keeps the session alive while the sweep runs, even when the
        // wait ends first and the caller drops its own pointer.
        fs->sweep_recorded_work(token);
        return {};
      },
      stop, core::Deadline::after(kConnectLimit));
  return fs;
}

RemoteSSHFS::RemoteSSHFS(std::string host, std::shared_ptr<SftpClient> sftp, std::unique_ptr<SshProcess> process,
                         std::string home, std::shared_ptr<std::atomic<bool>> alive, std::string destination)
    : host_(std::move(host)),
      sftp_(std::move(sftp)),
      process_(std::move(process)),
      home_(std::move(home)),
      alive_(std::move(alive)),
      destination_(std::move(destination)) {}

RemoteSSHFS::~RemoteSSHFS() {
  // A session dropped by its last holder while its server waits in the OPEN of a FIFO: ssh is ended
  // first, so that the server has nothing more to do once it goes on, then the FIFO is let go.
  if (!sftp_ || !process_) return;
  // Asked before `give_up`, which answers the waiting requests and so ends the state this call
  // looks at. With no such OPEN the members' own destructors do the rest.
  auto held = sftp_->unanswered_open();
  if (!held) return;
  sftp_->give_up(kClosed);
  // The thread takes over the process and copies the strings, since this object is gone by the
  // time it runs. Closing there also spares the last holder the wait for ssh to end.
  std::thread([process = std::move(process_), host = host_, destination = destination_, path = std::move(*held)] {
    process->close();
    release_fifo_readers(host, destination, path);
  }).detach();
}

// The order matters: note a held FIFO, answer the waiting requests, close SFTP politely if nothing
// was owed, end ssh, and release the FIFO last.
void RemoteSSHFS::close(std::stop_token stop) {
  auto held = process_ ? sftp_->unanswered_open() : std::nullopt;
  // A server that still owes answers may never give them (nor close its end): ssh is ended at once then.
  if (sftp_->give_up(kClosed) == 0) {
    // The task holds its own pointer to the client, because it may still be running when the limit
    // passes and this object goes away.
    auto sftp = sftp_;
    (void)core::run_blocking(
        [sftp](std::stop_token token) -> Result<void> {
          sftp->close(token);
          return {};
        },
        stop, core::Deadline::after(kCloseLimit));
  }
  if (process_) process_->close();
  if (held) release_fifo_readers(host_, destination_, *held);
}

Error RemoteSSHFS::describe(std::string_view verb, const std::string& path, const SftpError& error) const {
  return ssh::describe(host_, *alive_, verb, path, error);
}

// Describes the path itself, not a link's target. Going through `describe` means that a lost
// connection noticed here also clears the alive flag.
Result<Attrs> RemoteSSHFS::lstat(const std::string& path, std::stop_token stop) {
  auto a = sftp_->lstat(path, stop);
  if (!a) return fail(describe("read", path, a.error()));
  return *a;
}

// Sends no request, so the answer is only as fresh as `attrs`.
Result<void> RemoteSSHFS::check_regular(const std::string& path, const Attrs& attrs) const {
  if (!attrs.is_special()) return {};
  return fail(Error("cannot open " + host_ + ":" + shown(path) + ": not a regular file"));
}

Result<std::vector<NameEntry>> RemoteSSHFS::read_dir(const std::string& path, std::stop_token stop) {
  auto entries = sftp_->read_dir(path, stop);
  if (!entries) return fail(describe("read", path, entries.error()));
  return std::move(*entries);
}

// The path is ignored, so one answer holds for the whole session. `rename` is left without a value
// instead of being given a yes or no.
vfs::Capabilities RemoteSSHFS::capabilities(const std::string&) {
  vfs::Capabilities c;
  c.write = true;
  c.preview = true;
  c.shell = true;
  c.permissions = true;
  c.trash = c.restore_trash = c.replace = c.open_external = c.terminal = false;
  c.rename = std::nullopt;
  return c;
}

namespace {

// `own` tells whether the entry is a link and `followed` supplies the rest, so a link to a folder
// is both `is_symlink` and `is_dir`. For a dangling link the callers pass the link's own
// attributes as both.
vfs::FileMeta fill_meta(std::string name, std::string path, const Attrs& own, const Attrs& followed) {
  vfs::FileMeta m;
  m.hidden = !name.empty() && name.front() == '.';
  m.name = std::move(name);
  m.path = std::move(path);
  m.is_dir = followed.is_dir();
  m.is_symlink = own.is_link();
  m.size = m.is_dir ? 0 : followed.size.value_or(0);
  // Seconds become milliseconds, widened first so that the product is computed in 64 bits:
  // 1700000000 gives 1700000000000.
  if (followed.mtime) m.modified = static_cast<std::int64_t>(*followed.mtime) * 1000;
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
  // becomes 0644.
  if (followed.permissions) m.mode = *followed.permissions & 07777;
  return m;
}

}  // namespace

// A failed STAT is not an error: the link is then shown with its own attributes.
vfs::FileMeta RemoteSSHFS::build_meta(std::string name, std::string path, const Attrs& own, std::stop_token stop) {
  Attrs followed = own;
  if (own.is_link()) {
    if (auto target = sftp_->stat(path, stop)) followed = *target;
  }
  return fill_meta(std::move(name), std::move(path), own, followed);
}

// Works in three steps: read the names, follow the links with overlapping STATs, then build and
// sort the records. A link that cannot be followed does not fail the listing.
Result<std::vector<vfs::FileMeta>> RemoteSSHFS::list_dir(const std::string& path, std::stop_token stop) {
  auto entries = TRY(read_dir(path, stop));
  std::vector<vfs::FileMeta> out;
  out.reserve(entries.size());
  // Links are followed with STATs sent ahead, at most a window of them outstanding.
  std::deque<std::pair<std::size_t, Pending>> window;
  // Runs parallel to `entries` by index; an empty slot means the entry is no link or its STAT gave
  // nothing, and its own attributes are used.
  std::vector<std::optional<Attrs>> followed(entries.size());
  auto settle = [&](std::pair<std::size_t, Pending>& item) {
    auto reply = item.second.wait(stop);
    if (!reply) return;
    auto attrs = SftpClient::attrs_of(*reply);
    if (attrs) followed[item.first] = *attrs;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].attrs.is_link()) continue;
    auto joined = vfs::posix::join(path, entries[i].name);
    if (!joined) continue;
    auto sent = sftp_->send_stat(*joined);
    // A failed send stops further sending, but the requests already in the window are still
    // settled below.
    if (!sent) break;
    window.emplace_back(i, std::move(*sent));
    // Waits for the oldest request once the window is full. With 100 links, the 64th send settles
    // the first and each later send settles one more, so 37 are settled here and 63 after the
    // loop.
    if (window.size() >= kLinkStatWindow) {
      settle(window.front());
      window.pop_front();
    }
  }
  for (auto& item : window) settle(item);
  // `settle` swallows failures, a stopped wait among them, so without this test a cancelled
  // listing would pass for a complete one with unfollowed links.
  if (stop.stop_requested()) return fail(Error::cancelled());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A name the path algebra refuses (empty, holding "/" or NUL) cannot be given a path of its own.
    auto joined = vfs::posix::join(path, entries[i].name);
    if (!joined) continue;
    const Attrs& own = entries[i].attrs;
    out.push_back(fill_meta(std::move(entries[i].name), std::move(*joined), own, followed[i].value_or(own)));
  }
  vfs::sort_entries(out);
  return out;
}

Result<vfs::FileMeta> RemoteSSHFS::meta(const std::string& path, std::stop_token stop) {
  auto own = TRY(lstat(path, stop));
  return build_meta(vfs::posix::title(path), path, own, stop);
}

// Uses LSTAT, so a dangling link exists. Any failure, a refused permission or a lost connection
// included, answers false.
bool RemoteSSHFS::exists(const std::string& path, std::stop_token stop) { return sftp_->lstat(path, stop).has_value(); }

Result<vfs::EntryStat> RemoteSSHFS::stat(const std::string& path, std::stop_token stop) {
  auto a = sftp_->stat(path, stop);
  if (!a) return fail(describe("read", path, a.error()));
  vfs::EntryStat s;
  if (a->atime) s.accessed = static_cast<std::int64_t>(*a->atime) * 1000;
  // Owner and group are set as a pair, as decimal numbers, because these attributes carry no
  // names.
  if (a->uid && a->gid) {
    s.owner = std::to_string(*a->uid);
    s.group = std::to_string(*a->gid);
  }
  // READLINK is tried on whatever the path is, and its failure just leaves the target unset, the
  // normal outcome for something that is not a link.
  if (auto target = sftp_->readlink(path, stop)) s.link_target = *target;
  return s;
}

Result<std::uint64_t> RemoteSSHFS::get_file_size(const std::string& path, std::stop_token stop) {
  auto a = sftp_->stat(path, stop);
  if (!a) return fail(describe("read", path, a.error()));
  return a->size.value_or(0);
}

Result<std::string> RemoteSSHFS::read_link(const std::string& path, std::stop_token stop) {
  auto target = sftp_->readlink(path, stop);
  if (!target) return fail(describe("read link", path, target.error()));
  return *target;
}

// Makes the path absolute from the login folder, then lets the server resolve it. "~bob" matches
// neither home form and is taken as a name inside the login folder.
Result<std::string> RemoteSSHFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string absolute;
  if (path.empty() || path == "~") {
    absolute = home_;
  } else if (path.starts_with("~/")) {
    // Trailing slashes go so that the join has exactly one: with home "/" the base is empty and
    // "~/x" becomes "/x".
    std::string base = home_;
    while (base.ends_with("/")) base.pop_back();
    absolute = base + path.substr(1);
  } else if (path.starts_with("/")) {
    absolute = path;
  } else {
    // `join` takes a single name and refuses "a/b", so a longer relative path is appended to the
    // home as text.
    auto joined = vfs::posix::join(home_, path);
    absolute = joined ? *joined : home_ + "/" + path;
  }
  auto real = sftp_->realpath(absolute, stop);
  if (!real) return fail(describe("resolve", path, real.error()));
  // A server may resolve a path whose last name does not exist, so this STAT is what makes a
  // missing target fail.
  auto exists = sftp_->stat(*real, stop);
  if (!exists) return fail(describe("resolve", path, exists.error()));
  return *real;
}

// The path is resolved first, so the parent of a link is the folder that holds its target.
Result<std::optional<std::string>> RemoteSSHFS::parent(const std::string& path, std::stop_token stop) {
  auto real = TRY(canonicalize(path, stop));
  return vfs::posix::parent(real);
}

Result<std::string> RemoteSSHFS::home_dir(std::stop_token) { return home_; }

std::vector<vfs::Place> RemoteSSHFS::places(std::stop_token) {
  return {vfs::Place{"home", "Home", home_}, vfs::Place{"root", "File System", "/"}};
}

std::optional<vfs::Usage> RemoteSSHFS::usage(const std::string& path, std::stop_token stop) {
  auto fields = sftp_->statvfs(path, stop);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  // The block counts are in units of the fragment size, field 1; field 2 is the total and field 4
  // what unprivileged users may still take. With 4096-byte units, 1000 blocks and 250 available,
  // this gives 4096000 and 1024000.
  return vfs::Usage{f[2] * f[1], f[4] * f[1]};
}

// Adds up a tree folder by folder and returns no error: whatever could not be read sets `partial`
// and the sum goes on without it.
vfs::TreeSize RemoteSSHFS::tree_size(const std::string& path, std::stop_token stop) {
  vfs::TreeSize out;
  auto own = sftp_->lstat(path, stop);
  if (stop.stop_requested() || !own) {
    out.partial = true;
    return out;
  }
  // A link given as the root ends here too, counted as one file with the link's own size, even if
  // it points to a folder.
  if (!own->is_dir()) {
    out.bytes = own->size.value_or(0);
    out.files = 1;
    return out;
  }
  // A queue replaces recursion, so a deep tree costs no call stack. The starting folder itself is
  // not counted in `dirs`.
  std::deque<std::string> queue{path};
  while (!queue.empty()) {
    if (stop.stop_requested()) {
      out.partial = true;
      break;
    }
    std::string folder = std::move(queue.front());
    queue.pop_front();
    auto entries = sftp_->read_dir(folder, stop);
    if (!entries) {
      // An unreadable folder was already counted in `dirs` when it was queued; only its contents
      // are missing from the sums.
      out.partial = true;
      continue;
    }
    for (auto& e : *entries) {
      if (e.attrs.is_dir()) {
        auto joined = vfs::posix::join(folder, e.name);
        if (!joined) {
          out.partial = true;
          continue;
        }
        ++out.dirs;
        queue.push_back(std::move(*joined));
      } else {
        ++out.files;
        std::uint64_t size = e.attrs.size.value_or(0);
        // Sizes come from the server, so the sum stops at the maximum instead of wrapping round to
        // a small number.
        out.bytes = out.bytes > UINT64_MAX - size ? UINT64_MAX : out.bytes + size;
      }
    }
  }
  return out;
}

}  // namespace tovrel::ssh
