/*
 * Offers the folder named at start-up to windows that already run, over Unix sockets. hand_off
 * decides whether to try at all and builds one request line; offer sends that line to the sockets
 * listed by socket_candidates, one after another, through ask_window. A false result means that no
 * window took the folder, and start-up goes on with a window of its own.
 */
#include "app/handoff_client.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/json_file.hpp"
#include "core/text.hpp"
#include "desktop/command_line.hpp"
#include "desktop/handoff.hpp"
#include "platform/os_error.hpp"

namespace tovrel::app {

namespace fs = std::filesystem;

namespace {

// Keeps the number beside the text, since offer decides by os_code whether a socket file is stale.
Error system_error(int code) { return Error(platform::os_error_text(code), code); }

// Closes the socket on every return path of ask_window. It must not be copied, or the same
// descriptor would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<fs::path> socket_candidates(const fs::path& dir) {
  struct Candidate {
    fs::path path;
    struct timespec time {};
  };
  // The list is complete before any socket is tried, so the files that offer deletes cannot
  // disturb the directory walk.
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path p = it->path();
    if (p.extension() != ".sock") continue;
    Candidate c{p, {}};
    struct stat st {};
    // A file that cannot be examined keeps time zero: it stays a candidate but sorts behind the
    // files with a recent time.
    if (::stat(p.c_str(), &st) == 0) c.time = st.st_mtim;
    found.push_back(std::move(c));
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
    return a.time.tv_nsec > b.time.tv_nsec;
  });
  std::vector<fs::path> out;
  for (auto& c : found) out.push_back(std::move(c.path));
  return out;
}

Result<std::string> ask_window(const fs::path& socket, std::string_view line) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating zero needs a byte: with the 108 bytes
  // that Linux gives sun_path, the longest path is 107.
  if (socket.native().size() >= sizeof addr.sun_path)
    return fail(Error("path must be shorter than SUN_LEN", ENAMETOOLONG));
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);

  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return fail(system_error(errno));
  // Both time-outs are set before connecting: on a Unix socket the send time-out also bounds the wait
  // for a listener whose queue is full.
  timeval tv{};
  tv.tv_sec = kHandoffTimeoutSeconds;
  if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(system_error(errno));
  if (::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return fail(system_error(errno));
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(system_error(errno));

  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; otherwise SIGPIPE would end
    // this process before it could open its own window.
    ssize_t n = ::send(s.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return fail(Error("failed to write whole buffer"));
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[8192];
  // Ends at the first newline, when the peer closes, or on an error, which includes a time-out. A
  // close without a newline still yields the bytes received so far, possibly none. The time limit
  // applies to each recv, not to the whole reply.
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (auto nl = reply.find('\n'); nl != std::string::npos) {
      // Drops whatever the peer sent after the first line.
      reply.resize(nl + 1);
      break;
    }
  }
  if (!text::is_valid_utf8(reply)) return fail(Error("stream did not contain valid UTF-8"));
  return reply;
}

bool offer(const fs::path& dir, std::string_view line) {
  for (const auto& candidate : socket_candidates(dir)) {
    auto reply = ask_window(candidate, line);
    if (reply && text::trim(*reply) == "ok") return true;
    // Only these two errors show that nothing listens there. After a time-out or another reply the
    // file stays, since a live window may still own it. A failed removal is ignored and the next
    // candidate is tried.
    if (!reply && (reply.error().os_code == ENOENT || reply.error().os_code == ECONNREFUSED)) {
      std::error_code ignored;
      fs::remove(candidate, ignored);
    }
  }
  return false;
}

std::optional<std::string> activation_token() {
  // A value that is not UTF-8 counts as unset, so the second name still gets its turn.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v && text::is_valid_utf8(v)) return std::string(v);
  }
  return std::nullopt;
}

// The cheap refusals come first: no folder to hand off, no configuration, or a setting against it
// each return false before a socket is touched. A settings file that cannot be read does not stop
// the attempt.
bool hand_off(const std::vector<std::string>& args) {
  auto launch = desktop::launch_folder(args);
  if (!launch || !launch->hand_off) return false;
  auto config = config::Config::from_environment();
  if (!config) return false;
  // Only an explicit "openFolders": "window" turns the hand-off off; the file is not checked further.
  if (auto settings = config::read_json(config->settings_file()); settings && *settings && (*settings)->is_object()) {
    auto it = (*settings)->find("openFolders");
    if (it != (*settings)->end() && it->is_string() && it->get<std::string>() == "window") return false;
  }
  handoff::Request request{launch->folder, {}, activation_token()};
  return offer(handoff::directory(config->folder()), handoff::request_line(request));
}

}  // namespace tovrel::app
