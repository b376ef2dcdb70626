#include "desktop/handoff.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/json_read.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace tovrel::handoff {

namespace fs = std::filesystem;

fs::path directory(const fs::path& config_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "tovrel";
  return config_dir / "windows";
}

std::string request_line(const Request& request) {
  Json j = Json::object();
  j["path"] = request.path;
  j["select"] = request.select;
  j["activation"] = request.activation ? Json(*request.activation) : Json(nullptr);
  return j.dump() + "\n";
}

Result<Request> parse_request(std::string_view line) {
  if (!text::is_valid_utf8(line)) return fail(Error("stream did not contain valid UTF-8"));
  auto doc = json_read::parse<Json>(line);
  if (!doc) return fail(doc.error());
  if (auto twice = doc->twice_among(doc->value, {"path", "select", "activation"}))
    return fail(json_read::duplicate_field(*twice));
  const Json& j = doc->value;
  if (!j.is_object()) return fail(Error("a hand-off request must be an object"));
  Request r;
  auto path = j.find("path");
  if (path == j.end() || !path->is_string()) return fail(Error("the hand-off request needs a text `path`"));
  r.path = path->get<std::string>();
  if (auto select = j.find("select"); select != j.end()) {
    if (!select->is_array()) return fail(Error("`select` must be a list of texts"));
    for (const auto& item : *select) {
      if (!item.is_string()) return fail(Error("`select` must be a list of texts"));
      r.select.push_back(item.get<std::string>());
    }
  }
  if (auto activation = j.find("activation"); activation != j.end() && !activation->is_null()) {
    if (!activation->is_string()) return fail(Error("`activation` must be a text or null"));
    r.activation = activation->get<std::string>();
  }
  return r;
}

Json to_json(const OpenFolder& folder) {
  Json j = Json::object();
  j["path"] = folder.path;
  j["select"] = folder.select;
  return j;
}

bool Inbox::deliver(OpenFolder folder, const std::function<bool(const Json&)>& emit) {
  std::lock_guard lock(mu_);
  if (queue_) {
    queue_->push_back(std::move(folder));
    return true;
  }
  return emit && emit(to_json(folder));
}

std::vector<OpenFolder> Inbox::take() {
  std::lock_guard lock(mu_);
  std::vector<OpenFolder> out;
  if (queue_) out = std::move(*queue_);
  queue_.reset();
  return out;
}

namespace socket {

namespace {

// Written once, before the listener starts; read afterwards.
std::mutex cell_mu;

// Made at its first use (guarded by cell_mu).
std::optional<fs::path>& cell() {
  static std::optional<fs::path> path;
  return path;
}

void set_path_once(const fs::path& p) {
  std::lock_guard lock(cell_mu);
  if (!cell()) cell() = p;
}

// Creates `folder` and its missing ancestors, each new one with mode 0700; the system's error number
// on failure.
int make_private_folders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Waits until `fd` can be read or the deadline passes; false at the deadline or on an error.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r > 0) return true;
  }
}

using Clock = std::chrono::steady_clock;

// A connection whose request is still coming in.
struct Incoming {
  int fd = -1;
  std::string got;
  Clock::time_point deadline;
};

// Reads what `connection` has for now: true once its request is whole (a line feed, kMaxRequest bytes or
// the end of the stream), false while more may come; none when the connection failed.
std::optional<bool> take_bytes(Incoming& connection) {
  char buf[kReadBuffer];
  for (;;) {
    std::size_t want = std::min(sizeof buf, kMaxRequest - connection.got.size());
    ssize_t n = ::recv(connection.fd, buf, want, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return std::nullopt;
    }
    if (n == 0) return true;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    if (nl) {
      connection.got.append(buf, static_cast<std::size_t>(nl - buf + 1));
      return true;
    }
    connection.got.append(buf, static_cast<std::size_t>(n));
    if (connection.got.size() >= kMaxRequest) return true;
  }
}

// The request: up to and including the first line feed, at most kMaxRequest bytes, or what came
// before the end of the stream. A read error, or the deadline passing first, gives none.
std::optional<std::string> read_request(int fd, Clock::time_point deadline) {
  Incoming connection{fd, {}, deadline};
  for (;;) {
    if (!readable_before(fd, deadline)) return std::nullopt;
    auto whole = take_bytes(connection);
    if (!whole) return std::nullopt;
    if (*whole) return std::move(connection.got);
  }
}

void write_ok(int fd) {
  const char* reply = "ok\n";
  std::size_t done = 0;
  while (done < 3) {
    ssize_t n = ::send(fd, reply + done, 3 - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// Takes the request of an accepted connection to its answer: hands the folder to the window, brings it
// forward and replies "ok". Nothing is replied when the request is invalid or the window cannot take it.
void answer(int fd, std::string_view line, const Server& server) {
  auto request = parse_request(line);
  if (!request) return;
  if (!server.has_window || !server.has_window()) return;

  std::string folder = request->path;
  if (server.resolve) {
    if (auto resolved = server.resolve(request->path)) folder = std::move(*resolved);
  }
  OpenFolder open{std::move(folder), request->select};
  if (!server.inbox || !server.inbox->deliver(std::move(open), server.emit_open_folder)) return;
  if (server.raise) server.raise(request->activation);
  write_ok(fd);
}

// One thread watches the listening socket and every connection whose request is still coming in, and
// reads each as its bytes arrive; a request that is whole is answered on a thread of its own, at most
// `limits.connections` at once (the others wait their turn, in order). A connection that stays silent
// only costs a place among the `limits.open` held open, and the oldest of them is dropped for a new one,
// so that connections that say nothing cannot hold up one that speaks.
void listen_forever(int listen_fd, std::shared_ptr<const Server> server, Limits limits) {
  name_thread("handoff");
  int wake[2];  // a byte for each request answered
  while (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  std::deque<Incoming> incoming;                     // oldest first
  std::deque<std::pair<int, std::string>> requests;  // whole requests waiting for their turn
  std::size_t answering = 0;
  std::vector<pollfd> watched;
  for (;;) {
    // Whole requests are answered while there is room.
    while (!requests.empty() && answering < limits.connections) {
      auto [fd, line] = std::move(requests.front());
      requests.pop_front();
      try {
        std::thread([fd, line = std::move(line), server, done = wake[1]] {
          answer(fd, line, *server);
          ::close(fd);
          const char byte = 1;
          while (::write(done, &byte, 1) < 0 && errno == EINTR) {
          }
        }).detach();
        ++answering;
      } catch (...) {
        ::close(fd);  // no thread: the request is never answered
      }
    }

    watched.clear();
    watched.push_back({wake[0], POLLIN, 0});
    watched.push_back({listen_fd, POLLIN, 0});
    for (const auto& c : incoming) watched.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!incoming.empty()) {
      auto first = std::min_element(incoming.begin(), incoming.end(),
                                    [](const Incoming& a, const Incoming& b) { return a.deadline < b.deadline; });
      auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }

    if (watched[0].revents & POLLIN) {
      char bytes[64];
      for (ssize_t n; (n = ::read(wake[0], bytes, sizeof bytes)) > 0;) answering -= static_cast<std::size_t>(n);
    }

    // Connections read in this round, then those whose time is up; the flags of `watched` follow the
    // order of `incoming` as it was when they were set.
    const auto now = Clock::now();
    std::deque<Incoming> still;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      Incoming& c = incoming[i];
      if (watched[i + 2].revents != 0) {
        auto whole = take_bytes(c);
        if (!whole) {
          ::close(c.fd);
          continue;
        }
        if (*whole) {
          requests.emplace_back(c.fd, std::move(c.got));
          continue;
        }
      }
      if (now >= c.deadline) {
        ::close(c.fd);  // dropped without reply
        continue;
      }
      still.push_back(std::move(c));
    }
    incoming = std::move(still);

    if (watched[1].revents & POLLIN) {
      for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors and the like: wait a little instead of spinning, then serve again.
          if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          break;
        }
        if (peer.ss_family != AF_UNIX) {
          ::close(fd);
          continue;
        }
        if (incoming.size() + requests.size() >= limits.open) {
          if (incoming.empty()) {
            ::close(fd);  // every place holds a whole request: this one is refused
            continue;
          }
          ::close(incoming.front().fd);
          incoming.pop_front();
        }
        incoming.push_back({fd, {}, Clock::now() + limits.request_time});
      }
    }
  }
}

}  // namespace

std::optional<fs::path> path() {
  std::lock_guard lock(cell_mu);
  return cell();
}

void serve(int fd, const Server& server, std::chrono::milliseconds request_time) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto line = read_request(fd, std::chrono::steady_clock::now() + request_time);
  if (!line) return;
  answer(fd, *line, server);
}

Result<int> bind_listening(const fs::path& file) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = file.native();
  if (p.size() >= sizeof addr.sun_path) return fail(Error("path must be shorter than SUN_LEN", ENAMETOOLONG));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ::unlink(p.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error(platform::os_error_text(errno), errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    return fail(Error(platform::os_error_text(e), e));
  }
  return fd;
}

Result<void> start_listener(int listen_fd, std::shared_ptr<const Server> server, Limits limits) {
  if (limits.connections == 0 || limits.open == 0) return fail(Error("at least one connection must be served", EINVAL));
  try {
    std::thread(listen_forever, listen_fd, std::move(server), limits).detach();
  } catch (const std::system_error& e) {
    return fail(Error(platform::os_error_text(e.code().value()), e.code().value()));
  }
  return {};
}

void try_listen(std::shared_ptr<const Server> server, const fs::path& config_dir) {
  auto report = [](const std::string& error) {
    std::fprintf(stderr, "handoff: folders from other apps will open new windows: %s\n", error.c_str());
  };
  fs::path folder = directory(config_dir);
  // New folders get mode 0700; an existing one is set to 0700 as well.
  if (int e = make_private_folders(folder); e != 0) return report(platform::os_error_text(e));
  if (::chmod(folder.c_str(), 0700) != 0) return report(platform::os_error_text(errno));
  fs::path file = folder / (std::to_string(::getpid()) + ".sock");
  auto fd = bind_listening(file);
  if (!fd) return report(fd.error().message);
  set_path_once(file);
  if (auto started = start_listener(*fd, std::move(server)); !started) return report(started.error().message);
}

void stop() {
  if (auto p = path()) ::unlink(p->c_str());
}

void refresh() {
  if (auto p = path()) ::utimensat(AT_FDCWD, p->c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

}  // namespace socket

}  // namespace tovrel::handoff
