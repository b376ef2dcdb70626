#pragma once
// The hand-off server: every window serves a Unix stream socket `<pid>.sock` in one folder, so that a
// later launch with a folder can give that folder to a running window instead of opening another one.
// A request is one JSON line {"path", "select", "activation"}; the only reply is "ok\n", written when
// the window took the folder. Folders handed over before the web view is ready wait in the inbox.
//
// Nothing here touches the window system: what the server needs of the window (whether it exists,
// bringing it forward, sending an event to the page) comes in as functions from the window shell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::handoff {

// The folder of hand-off sockets: "tovrel" in XDG_RUNTIME_DIR when that is an absolute path, else
// "windows" in the configuration folder. Creates nothing.
std::filesystem::path directory(const std::filesystem::path& config_dir);

// The request line's content.
struct Request {
  std::string path;
  std::vector<std::string> select;
  std::optional<std::string> activation;
};

// The compact JSON form of a request followed by a line feed.
std::string request_line(const Request& request);
// Reads one request. Keys other than the three are ignored; white space around the object is fine.
// Invalid: not UTF-8, not JSON, not an object, a key given twice, a missing or non-text "path", a
// "select" that is not a list of texts, an "activation" that is neither text nor null, or anything but
// white space after the object.
Result<Request> parse_request(std::string_view line);

// A folder handed to the web view.
struct OpenFolder {
  std::string path;
  std::vector<std::string> select;
};
Json to_json(const OpenFolder& folder);

// The folders handed over before the web view first took them. Open (collecting) until the first
// take(); closed for the rest of the process after it, when every folder goes out as an event.
class Inbox {
 public:
  // Queues the folder while the inbox is open; once it is closed, calls `emit` with the folder's JSON
  // while holding the lock. False only when `emit` failed.
  bool deliver(OpenFolder folder, const std::function<bool(const Json&)>& emit);
  // The queued folders in arrival order (none when already closed); closes the inbox.
  std::vector<OpenFolder> take();

 private:
  std::mutex mu_;
  std::optional<std::vector<OpenFolder>> queue_{std::vector<OpenFolder>{}};
};

// What the window shell gives the server. Every function may be called on any thread.
struct Server {
  std::shared_ptr<Inbox> inbox;
  // Whether the application has its window.
  std::function<bool()> has_window;
  // Sends the event "open-folder" to the page; false when it cannot be sent.
  std::function<bool(const Json&)> emit_open_folder;
  // Brings the window forward (queued on the main thread): un-minimize and show it, then focus it, or
  // with an activation token present it under that token. Failures are ignored.
  std::function<void(const std::optional<std::string>& activation)> raise;
  // The folder to open for a requested location: the location itself when it is a folder, else the
  // folder that contains it; none when it cannot be resolved, and the path is then used as sent.
  // May be empty (no resolution: the path is used as sent).
  std::function<std::optional<std::string>(const std::string& path)> resolve;
};

// The socket file of this process and the listener. (Not named `unix`: GNU C++ defines that macro.)
namespace socket {

inline constexpr std::size_t kMaxRequest = 65536;
inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr int kTimeoutSeconds = 3;
inline constexpr std::size_t kMaxConnections = 16;
inline constexpr std::size_t kMaxOpen = 256;

// What one window gives other processes: every connection is read as its bytes come, and a whole request
// is answered at once, at most `connections` of them at a time (later ones wait their turn). A connection
// is dropped without reply when its whole request has not come within `request_time`; at most `open`
// are held (whole requests waiting their turn included), and a new one takes the place of the oldest
// whose request is still coming.
struct Limits {
  std::size_t connections = kMaxConnections;
  std::chrono::milliseconds request_time{std::chrono::seconds(kTimeoutSeconds)};
  std::size_t open = kMaxOpen;
};

// The path this process bound, once binding succeeded.
std::optional<std::filesystem::path> path();

// Binds `<pid>.sock` in the socket folder (created with mode 0700, and set to 0700 when it existed),
// records it as this process's socket and starts the listener thread "handoff". Any failure prints
// "handoff: folders from other apps will open new windows: " and the error on standard error; the
// window then goes on without a server.
void try_listen(std::shared_ptr<const Server> server, const std::filesystem::path& config_dir);

// The parts of try_listen, for tests: a listening socket bound at `file` (an existing file there is
// removed first), and the listener thread over it.
Result<int> bind_listening(const std::filesystem::path& file);
Result<void> start_listener(int listen_fd, std::shared_ptr<const Server> server, Limits limits = {});

// Serves one accepted connection and closes it; the request must come within `request_time`.
void serve(int fd, const Server& server, std::chrono::milliseconds request_time = Limits{}.request_time);

// Removes this process's socket file; errors are ignored.
void stop();
// Sets the socket file's access and modification times to now (without following a link), so the
// next launch asks this window first; errors are ignored.
void refresh();

}  // namespace socket

}  // namespace tovrel::handoff
