/*
 * Connects to an FTP server, gives each operation its control connection, and answers questions
 * about paths and entries. `create` signs in, proves that a listing works and sweeps leftovers
 * before the caller gets the object. After that `session` is the gate: it looks at the shared live
 * flag, then uses the connection signed in ahead or signs in anew. Listing and sign-in results run
 * through `track`, so one lost connection closes the gate for clones too. A single entry is found
 * by listing its parent folder.
 */
#include "ftp/ftp_fs.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/text.hpp"
#include "ftp/paths.hpp"
#include "platform/leftovers.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

constexpr const char* kLost = "FTP: connection lost. Open the location again to reconnect";
constexpr const char* kNotSupported = "FTP: this operation is not supported";

bool is_name_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

// With "FTP: upload failed (426); file kept", the part before "; " ends in "(426)" and counts as
// lost; a code named only after the "; " does not. Text without "; " is tested whole, since `find`
// then gives npos.
bool is_connection_failure(std::string_view message) {
  const std::string_view head = message.substr(0, message.find("; "));
  for (std::string_view start : {"FTP: connection failed", "FTP: connection closed", "FTP: connection timed out",
                                 "FTP: passive connection timed out", "FTP: TLS", "FTP: data TLS"})
    if (head.starts_with(start)) return true;
  for (std::string_view end : {"(421)", "(425)", "(426)", "(530)", "(532)"})
    if (head.ends_with(end)) return true;
  return false;
}

Result<std::shared_ptr<FtpFS>> FtpFS::create(auth::Credentials credentials,
                                             std::shared_ptr<protocol::Connector> connector, std::stop_token stop,
                                             protocol::Limits limits) {
  // No login directory is passed because it is not known yet; the session reports it below, and
  // later sign-ins pass it back through `home_`.
  protocol::Session session = TRY(protocol::Session::open(credentials, connector, std::nullopt, stop, limits));
  TRY(session.listing("/", stop));
  std::string home = session.home();
  auto fs = std::make_shared<FtpFS>(std::move(credentials), std::move(home), std::move(connector), limits);
  fs->sweep_cut_uploads(session, stop);
  return fs;
}

std::string FtpFS::work_key() const {
  const auth::Connection& c = credentials_.connection;
  return "ftp:" + c.username + "@" + c.host + ":" + std::to_string(c.port) + home_;
}

void FtpFS::sweep_cut_uploads(protocol::Session& session, std::stop_token stop) {
  const std::string key = work_key();
  // A path is recorded again as its upload goes on: the last record counts.
  std::map<std::string, std::uint64_t> left;
  // Records of size zero are skipped and not looked up. For records of 1 MiB and then 3 MiB on one
  // path, 3 MiB remains.
  for (auto& work : platform::leftovers::claim_server_work(key))
    if (work.size != 0) left[work.path] = work.size;
  // A folder is listed once when that succeeds; a failed listing is not stored, so the next file
  // in the folder tries again.
  std::map<std::string, std::vector<vfs::FileMeta>> listed;  // by folder
  for (const auto& [path, most] : left) {
    const auto folder = vfs::posix::parent(path);
    if (!folder) {
      platform::leftovers::settled_on_server(key, path);
      continue;
    }
    auto at = listed.find(*folder);
    if (at == listed.end()) {
      auto entries = session.listing(*folder, stop);
      if (!entries) continue;  // looked at again at a later connection
      at = listed.emplace(*folder, std::move(*entries)).first;
    }
    const auto entry = std::ranges::find_if(at->second, [&](const vfs::FileMeta& e) { return e.path == path; });
    if (entry != at->second.end() && !entry->is_dir && !entry->is_symlink) {
      // With 3 MiB recorded, a 2.5 MiB file is removed, while one of 1 MiB or 4 MiB is kept. Below
      // one piece the lower bound is 0, because the unsigned subtraction would wrap.
      const std::uint64_t least = most > kUploadPiece ? most - kUploadPiece : 0;
      if (entry->size < least || entry->size > most) {
        std::fprintf(stderr, "tovrel: %s: %s was left by an upload that was cut short and has changed since; kept\n",
                     credentials_.connection.host.c_str(), path.c_str());
        kept_uploads_.push_back(path);
      } else {
        const auto native = protocol::Session::native(home_, path);
        auto removed = native ? session.command("DELE", *native, stop) : fail(native.error());
        if (!removed || removed->code != 250) continue;  // tried again at a later connection
      }
    }
    platform::leftovers::settled_on_server(key, path);
  }
}

FtpFS::FtpFS(auth::Credentials credentials, std::string home, std::shared_ptr<protocol::Connector> connector,
             protocol::Limits limits)
    : credentials_(std::move(credentials)),
      home_(std::move(home)),
      connector_(std::move(connector)),
      live_(std::make_shared<std::atomic<bool>>(true)),
      next_(std::make_shared<EarlySignIn>()),
      limits_(limits) {}

// The twin shares the live flag and the early sign-in, so going offline or taking a connection
// through either one shows in both.
std::shared_ptr<FtpFS> FtpFS::clone() const {
  auto twin = std::make_shared<FtpFS>(credentials_, home_, connector_, limits_);
  twin->live_ = live_;
  twin->next_ = next_;
  return twin;
}

// The flag comes first, so an offline location does not hand out a waiting connection. A failure
// of the sign-in here does go through `track`, unlike one made ahead.
Result<protocol::Session> FtpFS::session(std::stop_token stop) {
  if (!live_->load()) return fail(Error(kLost));
  if (std::optional<protocol::Session> ready = next_->take(*this, stop)) return std::move(*ready);
  return track(sign_in(std::move(stop)));
}

void FtpFS::sign_in_next() { next_->start(clone()); }

void EarlySignIn::start(std::shared_ptr<FtpFS> fs) {
  std::lock_guard lock(mu_);
  // A failed or stale attempt also stays in `task_` until `take` removes it, so starting again
  // before then does nothing.
  if (task_) return;
  task_.emplace(core::start_blocking([fs = std::move(fs)](std::stop_token aborted) -> Result<Ready> {
    // The clock is read after the sign-in, so freshness counts from the moment the connection was
    // ready.
    protocol::Session session = TRY(fs->sign_in(aborted));
    return Ready{std::move(session), core::Clock::now()};
  }));
}

std::optional<protocol::Session> EarlySignIn::take(const FtpFS& fs, std::stop_token stop) {
  std::optional<core::Background<Result<Ready>>> task;
  {
    std::lock_guard lock(mu_);
    // Moving the task out under the lock gives each connection to one taker; waiting outside it
    // keeps a slow sign-in from blocking `start` or other takers.
    task = std::exchange(task_, std::nullopt);
  }
  if (!task) return std::nullopt;
  auto answer = task->wait(stop);
  // The live flag is read after the wait, since another operation may have cleared it meanwhile.
  if (!answer || !*answer || !fs.live() || core::Clock::now() - (*answer)->at > kFreshFor) return std::nullopt;
  return std::move((*answer)->session);
}

Result<protocol::Session> FtpFS::sign_in(std::stop_token stop) {
  return protocol::Session::open(credentials_, connector_, home_, std::move(stop), limits_);
}

vfs::Capabilities FtpFS::capabilities(const std::string&) {
  vfs::Capabilities c = vfs::server_capabilities();
  c.rename = false;
  return c;
}

Result<std::vector<vfs::FileMeta>> FtpFS::list_dir(const std::string& path, std::stop_token stop) {
  const std::string folder = TRY(clean_path(path));
  protocol::Session session = TRY(this->session(stop));
  return track(session.listing(folder, stop));
}

Result<std::string> FtpFS::home_dir(std::stop_token) { return std::string("/"); }

Result<std::optional<std::string>> FtpFS::parent(const std::string& path, std::stop_token) {
  return vfs::posix::parent(TRY(clean_path(path)));
}

Result<std::string> FtpFS::canonicalize(const std::string& path, std::stop_token stop) {
  std::string cleaned = TRY(clean_path(path));
  // Only existence is checked; links are not followed.
  TRY(meta(cleaned, stop));
  return cleaned;
}

Result<std::string> FtpFS::join(const std::string& folder, const std::string& name) {
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = text::next_code_point(name, at);
    if (c == U'\\' || is_name_control(c)) return fail(Error("FTP: invalid file name"));
  }
  return vfs::posix::join(folder, name);
}

std::string FtpFS::title(const std::string& path) {
  return path == "/" ? credentials_.connection.host : vfs::posix::title(path);
}

Result<vfs::FileMeta> FtpFS::meta(const std::string& path, std::stop_token stop) {
  const std::string cleaned = TRY(clean_path(path));
  // No listing names the root, so it is described without asking the server, even when offline.
  if (cleaned == "/") {
    vfs::FileMeta root;
    root.name = credentials_.connection.host;
    root.path = vfs::EntryPath(std::string("/"));
    root.is_dir = true;
    return root;
  }
  const auto folder = vfs::posix::parent(cleaned);
  if (!folder) return fail(Error("FTP: invalid path"));
  for (vfs::FileMeta& entry : TRY(list_dir(*folder, stop)))
    if (entry.path == cleaned) {
      entry.path = vfs::EntryPath(entry.path.str());  // an entry examined alone keeps its whole path
      return std::move(entry);
    }
  return fail(Error("FTP: file or folder not found"));
}

std::string FtpFS::unsupported() { return kNotSupported; }

// FTP has no command that reads a link's target, so a link can be neither read nor made again elsewhere.
Result<std::string> FtpFS::read_link(const std::string& path, std::stop_token) {
  return fail(
      Error("FTP: " + text::lossy_utf8(path) + " is a symbolic link, and links on FTP servers cannot be copied"));
}

std::vector<vfs::Place> FtpFS::places(std::stop_token) {
  return {vfs::Place{"home", credentials_.connection.host, "/"}};
}

}  // namespace tovrel::ftp
