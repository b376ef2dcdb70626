// The hand-off between launches: the server every window runs and the client of start-up, over real
// Unix sockets in temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/handoff_client.hpp"
#include "desktop/handoff.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::eventually;

namespace {

// Owns one fresh folder and removes it with its contents on destruction. The tests declare it
// before the sockets and windows that live inside it, so it is destroyed after them.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, so it needs a writable buffer. It returns a pointer
    // into that same buffer, and path_ copies the text before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "handoff-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A window as the server sees it, recording what reached it.
struct FakeWindow {
  // Guards events and raised, which the callbacks fill on serving threads. The two plain flags
  // below are not covered: a test changes them between requests, while nothing is being served.
  std::mutex mu;
  std::vector<Json> events;
  std::vector<std::optional<std::string>> raised;
  // Counts the has_window calls. Zero shows that no request got as far as the question whether
  // there is a window. It is atomic because has_window runs without the lock.
  std::atomic<int> asked{0};
  bool window = true;
  // When false, the folder is not recorded and the server is told that the event failed.
  bool emit_works = true;

  // Builds a server with an inbox of its own, still in its queueing state. The callbacks hold a
  // bare pointer to this FakeWindow, so it must stay at its address and outlive any request being
  // served. resolve is left unset; a test that needs it fills it in.
  std::shared_ptr<handoff::Server> server() {
    auto s = std::make_shared<handoff::Server>();
    s->inbox = std::make_shared<handoff::Inbox>();
    s->has_window = [this] {
      ++asked;
      return window;
    };
    s->emit_open_folder = [this](const Json& j) {
      std::lock_guard l(mu);
      if (emit_works) events.push_back(j);
      return emit_works;
    };
    s->raise = [this](const std::optional<std::string>& a) {
      std::lock_guard l(mu);
      raised.push_back(a);
    };
    return s;
  }
};

// Serves one connection in a thread: the client end of a socket pair is returned.
int serve_pair(const handoff::Server& server, std::thread& t) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The descriptor is copied because fds ends with this function, but the server is held by
  // reference: the caller must join the thread before the server goes away.
  t = std::thread([&server, fd = fds[1]] { handoff::socket::serve(fd, server); });
  return fds[0];
}

// Sends the bytes, then reads until the server closes its end, so the result is the complete
// reply, or empty if there was none. With shut false the sending side stays open and the server
// has to act on the newline, not on the end of the stream. Takes over fd and closes it.
std::string send_and_read(int fd, const std::string& bytes, bool shut = true) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take just a part, hence the loop. The server may also hang up before it has read
    // everything: MSG_NOSIGNAL turns the SIGPIPE that would end the test program into an error,
    // and the loop stops there and goes on to read.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (shut) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// One complete exchange. The join comes before the return, so the callbacks have finished and a
// test may then look at the window's lists without taking the lock.
std::string ask(const handoff::Server& server, const std::string& bytes, bool shut = true) {
  std::thread t;
  int fd = serve_pair(server, t);
  std::string reply = send_and_read(fd, bytes, shut);
  t.join();
  return reply;
}

}  // namespace

TEST(HandoffRequest, TheLineIsCompactJsonInFieldOrder) {
  // A missing token is written as null and an empty one as "", so the receiver can tell them
  // apart. The closing newline is what ends the request for the server.
  EXPECT_EQ(handoff::request_line({"/home/u/My Docs", {}, std::nullopt}),
            "{\"path\":\"/home/u/My Docs\",\"select\":[],\"activation\":null}\n");
  EXPECT_EQ(handoff::request_line({"/a", {}, std::string("")}),
            "{\"path\":\"/a\",\"select\":[],\"activation\":\"\"}\n");
}

TEST(HandoffRequest, ParsingAcceptsTheFormAndRefusesEverythingElse) {
  // Accepted here: blanks around the object, keys in another order, and an unknown key, even one
  // whose nested object repeats a key. The ban on repeated keys is tested below on the top level.
  auto ok = handoff::parse_request(
      "  {\"select\":[\"a\",\"b\"],\"extra\":{\"x\":1,\"x\":2},\"path\":\"/p\",\"activation\":\"tok\"}  \n");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->path, "/p");
  EXPECT_EQ(ok->select, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok->activation, "tok");
  auto bare = handoff::parse_request("{\"path\":\"/p\"}");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->select.empty());
  EXPECT_FALSE(bare->activation);

  // A null select is refused, while a null activation is what request_line itself writes for a
  // missing token, and the server tests accept it.
  for (std::string bad : {
           // An ordinary nlohmann parse keeps one of the two values and reports nothing, so the
           // refusal needs a check of its own.
           std::string("{\"path\":\"/a\",\"path\":\"/b\"}"),  // repeated key
           std::string("{\"select\":[]}"),                    // no path
           std::string("{\"path\":null}"),                    // wrong types
           std::string("{\"path\":5}"),
           std::string("{\"path\":\"/a\",\"select\":null}"),
           std::string("{\"path\":\"/a\",\"select\":[1]}"),
           std::string("{\"path\":\"/a\",\"activation\":3}"),
           std::string("[\"/a\"]"),               // not an object
           std::string("{\"path\":\"/a\"} x"),    // trailing bytes
           std::string("{\"path\":\"/a\""),       // cut short
           std::string("{\"path\":\"/a\xff\"}"),  // not UTF-8
           std::string(""),
       }) {
    EXPECT_FALSE(handoff::parse_request(bad)) << bad;
  }
}

TEST(HandoffInbox, QueuesUntilTakenThenEmits) {
  handoff::Inbox inbox;
  std::vector<Json> emitted;
  auto emit = [&](const Json& j) {
    emitted.push_back(j);
    return true;
  };
  // Until the first take, deliver stores the folder and reports success without calling emit,
  // which is why emitted is still empty two lines on.
  EXPECT_TRUE(inbox.deliver({"/one", {}}, emit));
  EXPECT_TRUE(inbox.deliver({"/two", {"x"}}, emit));
  EXPECT_TRUE(emitted.empty());
  // Taking returns the folders in order of arrival and also switches the inbox over: from here on
  // deliveries go straight to emit.
  auto taken = inbox.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].path, "/one");
  EXPECT_EQ(handoff::to_json(taken[1]).dump(), R"({"path":"/two","select":["x"]})");
  // Handed to emit and not stored as well, so the take that follows finds nothing and the folder
  // cannot be opened twice.
  EXPECT_TRUE(inbox.deliver({"/three", {}}, emit));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].dump(), R"({"path":"/three","select":[]})");
  EXPECT_TRUE(inbox.take().empty());
  // Once the inbox has switched over, the result of emit is the result of deliver; the server
  // needs it to hold back its "ok".
  EXPECT_FALSE(inbox.deliver({"/four", {}}, [](const Json&) { return false; }));
}

TEST(HandoffServer, AValidRequestIsDeliveredRaisedAndAnsweredOk) {
  FakeWindow w;
  auto server = w.server();
  // Turns a file into the folder that holds it. The names in select pass through unchanged, so
  // /dir/file.txt arrives as /dir with file.txt selected.
  server->resolve = [](const std::string& p) -> std::optional<std::string> {
    if (p == "/dir/file.txt") return std::string("/dir");
    return std::nullopt;
  };
  EXPECT_EQ(ask(*server, "{\"path\":\"/dir/file.txt\",\"select\":[\"file.txt\"],\"activation\":\"tok\"}\n"), "ok\n");
  // Unresolvable: the path as sent. No activation: raised without a token.
  EXPECT_EQ(ask(*server, "{\"path\":\"ssh://gone/x\"}\n", false), "ok\n");
  // Both requests were queued, as nobody had taken the inbox yet. This take also makes the request
  // for /later below go out as an event.
  auto queued = server->inbox->take();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].path, "/dir");
  EXPECT_EQ(queued[0].select, std::vector<std::string>{"file.txt"});
  EXPECT_EQ(queued[1].path, "ssh://gone/x");
  ASSERT_EQ(w.raised.size(), 2u);
  EXPECT_EQ(w.raised[0], "tok");
  EXPECT_FALSE(w.raised[1]);
  // After the take, folders go out as events.
  EXPECT_EQ(ask(*server, "{\"path\":\"/later\"}\n"), "ok\n");
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].dump(), R"({"path":"/later","select":[]})");
}

TEST(HandoffServer, BadRequestsGetNoReplyAndChangeNothing) {
  FakeWindow w;
  auto server = w.server();
  // Besides text that is no JSON, a repeated key, a wrong type and two objects on one line, there
  // are 70000 bytes without a newline, and an object with a newline inside: its first line is
  // {"path":"/a", which is cut short.
  for (std::string bad :
       {std::string("not json\n"), std::string("{\"path\":\"/a\",\"path\":\"/b\"}\n"), std::string("{\"path\":[]}\n"),
        std::string("{\"path\":\"/a\"}{}\n"), std::string(70000, 'x'), std::string("{\"path\":\"/a\"\n\"}")}) {
    EXPECT_EQ(ask(*server, bad), "") << bad.substr(0, 40);
  }
  // Only the first line counts; what follows it is never read.
  EXPECT_EQ(ask(*server, "{\"path\":\"/first\"}\n{\"path\":\"/second\"}\n"), "ok\n");
  auto queued = server->inbox->take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/first");
  // The one raise belongs to /first, so none of the refused requests brought the window forward.
  EXPECT_TRUE(w.raised.size() == 1);
}

TEST(HandoffServer, NoWindowOrAFailedEventMeansNoReply) {
  FakeWindow w;
  w.window = false;
  auto server = w.server();
  // Without a window the server closes the connection with no "ok", which tells the client to try
  // another one.
  EXPECT_EQ(ask(*server, "{\"path\":\"/a\"}\n"), "");
  w.window = true;
  w.emit_works = false;
  // Switches the inbox to events. Without this take the next request would be queued and answered
  // "ok", and emit_open_folder, set to fail here, would never be reached.
  server->inbox->take();
  EXPECT_EQ(ask(*server, "{\"path\":\"/a\"}\n"), "");
  // Neither request raised the window: a folder that was not delivered must not bring it forward.
  EXPECT_TRUE(w.raised.empty());
}

TEST(HandoffServer, ASilentClientIsDisconnectedWithoutReply) {
  FakeWindow w;
  auto server = w.server();
  std::thread t;
  // The test sends nothing and does not shut down its side, so the recv below returns when the
  // server gives up. The test lasts as long as that time-out.
  int fd = serve_pair(*server, t);
  // Nothing is sent and the connection stays open: the server's read time-out ends it.
  std::string got;
  char buf[16];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  t.join();
  EXPECT_EQ(got, "");
  // The server asks about the window after it has a request, not on connecting.
  EXPECT_EQ(w.asked, 0);
}

TEST(HandoffDirectory, RuntimeFolderWhenAbsoluteElseTheConfigurationFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer getenv returned. If the
  // variable was not set at the start, the last unsetenv already leaves it that way.
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(handoff::directory("/cfg/tovrel"), fs::path("/run/user/7/tovrel"));
  ::setenv("XDG_RUNTIME_DIR", "run/user/7", 1);
  // A relative value counts as no value at all: the sockets go to the windows folder under the
  // configuration folder, just as with the variable unset below.
  EXPECT_EQ(handoff::directory("/cfg/tovrel"), fs::path("/cfg/tovrel/windows"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(handoff::directory("/cfg/tovrel"), fs::path("/cfg/tovrel/windows"));
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

// ---- the client against real listening sockets --------------------------------------------------

namespace {

// A fake window behind a real listening socket. window must be declared before server, because
// server is built from it and its callbacks point into it.
struct Listening {
  FakeWindow window;
  std::shared_ptr<handoff::Server> server = window.server();
  fs::path file;

  explicit Listening(fs::path f) : file(std::move(f)) {
    // This creates the socket file, so a test that wants a certain age has to set it after
    // constructing the object.
    auto fd = handoff::socket::bind_listening(file);
    EXPECT_TRUE(fd) << (fd ? "" : fd.error().message);
    EXPECT_TRUE(handoff::socket::start_listener(*fd, server));
  }
};

// Files made in quick succession can get the same time, so tests that depend on the order set it
// themselves. The ASSERT leaves this helper, not the test that called it.
void set_mtime(const fs::path& p, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(HandoffClient, CandidatesAreSocketFilesNewestFirst) {
  TempDir dir;
  // Three of the six count: the ending must be .sock, in lower case and at the very end. The
  // contents and type are not looked at, since these are regular files.
  for (const char* name : {"old.sock", "new.sock", "mid.sock", "upper.SOCK", "a.sock.bak", "plain"})
    std::ofstream(dir.path() / name) << "";
  set_mtime(dir.path() / "old.sock", 1000);
  set_mtime(dir.path() / "mid.sock", 2000);
  set_mtime(dir.path() / "new.sock", 3000);
  auto c = app::socket_candidates(dir.path());
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].filename(), "new.sock");
  EXPECT_EQ(c[1].filename(), "mid.sock");
  EXPECT_EQ(c[2].filename(), "old.sock");
  // A missing folder gives an empty list, not an error: that is the normal state before a first
  // window has run.
  EXPECT_TRUE(app::socket_candidates(dir.path() / "missing").empty());
}

TEST(HandoffClient, StaleSocketsAreDeletedRefusalsKeptAndTheFirstOkWins) {
  TempDir dir;
  // A regular file: the connection is refused, so it is deleted like a stale socket.
  std::ofstream(dir.path() / "stale.sock") << "";
  set_mtime(dir.path() / "stale.sock", 5000);
  // A window that does not take the folder: it stays.
  Listening refusing(dir.path() / "refusing.sock");
  refusing.window.window = false;
  set_mtime(refusing.file, 4000);
  // The window that takes it, tried last because it is the oldest.
  Listening taking(dir.path() / "taking.sock");
  set_mtime(taking.file, 3000);
  // An older window that is never asked.
  Listening older(dir.path() / "older.sock");
  set_mtime(older.file, 2000);

  std::string line = handoff::request_line({"/home/u/Music", {}, std::nullopt});
  // The order by age is stale (5000), refusing (4000), taking (3000), older (2000). The first is
  // deleted, the second closes without an answer and is kept, the third says "ok", and the walk
  // ends before the fourth.
  EXPECT_TRUE(app::offer(dir.path(), line));
  EXPECT_FALSE(fs::exists(dir.path() / "stale.sock"));
  EXPECT_TRUE(fs::exists(refusing.file));
  // Proves that the refusing window was really tried and not just skipped.
  EXPECT_EQ(refusing.window.asked, 1);
  EXPECT_EQ(older.window.asked, 0);
  auto got = taking.server->inbox->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/home/u/Music");
}

TEST(HandoffClient, NoWindowTakesTheFolder) {
  TempDir dir;
  Listening refusing(dir.path() / "1.sock");
  refusing.window.window = false;
  EXPECT_FALSE(app::offer(dir.path(), handoff::request_line({"/x", {}, std::nullopt})));
  EXPECT_TRUE(fs::exists(refusing.file));
  // With no folder there is nobody to ask, which counts as not taken, so the launch can open a
  // window itself.
  EXPECT_FALSE(app::offer(dir.path() / "none", "x\n"));
}

TEST(HandoffClient, AWindowThatStoppedAcceptingCannotHoldTheLaunch) {
  TempDir dir;
  fs::path file = dir.path() / "stuck.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, file.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux a backlog of 0 leaves room for one waiting connection, which the blocking connect
  // below takes.
  ASSERT_EQ(::listen(fd, 0), 0);
  // Fill the listener's queue; it never accepts.
  int queued = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Non-blocking because the queue is already full: a blocking connect would hang the test itself
  // here.
  int queued2 = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  (void)::connect(queued2, reinterpret_cast<sockaddr*>(&addr), sizeof addr);

  // The connect has to give up by itself, since nobody will ever accept it. Without a limit on
  // that wait this call would not return.
  auto reply = app::ask_window(file, "{}\n");
  EXPECT_FALSE(reply);
  EXPECT_FALSE(app::offer(dir.path(), "{}\n"));
  EXPECT_TRUE(fs::exists(file));  // a busy window is not stale
  ::close(queued);
  ::close(queued2);
  ::close(fd);
}

TEST(HandoffClient, TheReplyIsTrimmed) {
  TempDir dir;
  fs::path file = dir.path() / "w.sock";
  // Blanks and line ends around the word are dropped and a missing newline does no harm, but case
  // and extra characters count. An empty reply stands for a window that closes without answering.
  for (auto [reply, taken] : std::vector<std::pair<std::string, bool>>{
           {"ok\n", true}, {"  ok \r\n", true}, {"ok", true}, {"OK\n", false}, {"ok.\n", false}, {"", false}}) {
    // Every round binds the same path anew. Closing a socket leaves its file behind and bind fails
    // on an existing one, so the file is unlinked first.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, file.c_str());
    ::unlink(file.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // Serves one connection. The accept waits for the offer below, so the join depends on the
    // client really connecting.
    std::thread t([fd, r = reply] {
      int c = ::accept(fd, nullptr, nullptr);
      // The request is read before the close: on Linux, closing a Unix socket with unread bytes
      // gives the other side a connection reset.
      char buf[256];
      (void)::recv(c, buf, sizeof buf, 0);
      (void)::send(c, r.data(), r.size(), MSG_NOSIGNAL);
      ::close(c);
    });
    EXPECT_EQ(app::offer(dir.path(), "{\"path\":\"/a\"}\n"), taken) << reply;
    t.join();
    ::close(fd);
  }
}

TEST(HandoffClient, ActivationTokenPrefersXdgEvenWhenEmpty) {
  ::setenv("XDG_ACTIVATION_TOKEN", "", 1);
  ::setenv("DESKTOP_STARTUP_ID", "startup", 1);
  // A variable that is set but empty still wins over the second one. DESKTOP_STARTUP_ID is used
  // when the first is unset, and with both unset there is no token.
  EXPECT_EQ(app::activation_token(), "");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  EXPECT_EQ(app::activation_token(), "startup");
  ::unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_FALSE(app::activation_token());
}

TEST(HandoffClient, TheWholeClientHonoursTheCommandLineAndSettings) {
  TempDir dir;
  fs::path config_home = dir.path() / "config";
  fs::path runtime = dir.path() / "run";
  fs::create_directories(config_home / "tovrel");
  fs::create_directories(runtime / "tovrel");
  ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The client finds this socket through XDG_RUNTIME_DIR, so the path must match what
  // handoff::directory returns for it.
  Listening window(runtime / "tovrel" / "1.sock");

  // No folder at all, --directory and --workspace keep the launch to itself. The count below shows
  // that the window was not even contacted.
  EXPECT_FALSE(app::hand_off({}));
  EXPECT_FALSE(app::hand_off({"--directory", "/tmp/x"}));
  EXPECT_FALSE(app::hand_off({"--workspace", "abc", "/tmp/x"}));
  EXPECT_EQ(window.window.asked, 0);

  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before hand_off reads it.
  std::ofstream(config_home / "tovrel" / "settings.json") << R"({"openFolders": "window"})";
  EXPECT_FALSE(app::hand_off({"/tmp/x"}));
  EXPECT_EQ(window.window.asked, 0);

  std::ofstream(config_home / "tovrel" / "settings.json") << "{ not json";
  // Settings that cannot be parsed do not block the hand-off; the launch behaves as with "tab"
  // below.
  EXPECT_TRUE(app::hand_off({"/tmp/x"}));
  std::ofstream(config_home / "tovrel" / "settings.json") << R"({"openFolders": "tab"})";
  EXPECT_TRUE(app::hand_off({"file:///tmp/My%20Docs"}));
  auto got = window.server->inbox->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/tmp/x");
  EXPECT_EQ(got[1].path, "/tmp/My Docs");

  // A settings file that cannot be read at once (a FIFO nobody writes to) does not hold the launch.
  const fs::path settings = config_home / "tovrel" / "settings.json";
  fs::remove(settings);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  // Runs in a thread of its own so that a launch stuck on the FIFO becomes a failure after 60
  // seconds and not a test that hangs.
  auto launch = std::async(std::launch::async, [] { return app::hand_off({"/tmp/fifo"}); });
  if (launch.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the launch waited for the settings file";
    // Opening and closing the write end gives the stuck reader an end of file; without it the get
    // below would wait forever. With O_NONBLOCK the open fails if nobody is reading, hence the
    // test of the descriptor.
    int unblock = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting reader go on
    if (unblock >= 0) ::close(unblock);
  }
  EXPECT_TRUE(launch.get());
  std::lock_guard lock(window.window.mu);  // the inbox was taken: folders go out as events
  ASSERT_EQ(window.window.events.size(), 1u);
  EXPECT_EQ(window.window.events[0]["path"], "/tmp/fifo");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(HandoffListen, TheSocketFolderIsPrivateAndTheFileGoesOnStop) {
  TempDir dir;
  fs::path runtime = dir.path() / "run";
  // The folder exists beforehand and is opened up to 0755, so the 0700 checked below shows that an
  // existing folder is tightened too, not just a new one.
  fs::create_directories(runtime / "tovrel");
  ::chmod((runtime / "tovrel").c_str(), 0755);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A leftover file with this process's id is replaced.
  fs::path mine = runtime / "tovrel" / (std::to_string(::getpid()) + ".sock");
  std::ofstream(mine) << "leftover";
  FakeWindow w;
  // The listening socket is kept per process: path, refresh and stop below take no argument and
  // act on the one set up here.
  handoff::socket::try_listen(w.server(), dir.path() / "config");
  struct stat st {};
  ASSERT_EQ(::stat((runtime / "tovrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(handoff::socket::path(), mine);
  EXPECT_EQ(fs::status(mine).type(), fs::file_type::socket);
  EXPECT_TRUE(app::offer(runtime / "tovrel", handoff::request_line({"/srv", {}, std::nullopt})));

  // Clients try the newest socket first, so refresh moves a window to the front by renewing the
  // file's time. Starting from 1000, the current time is certain to be later.
  set_mtime(mine, 1000);
  handoff::socket::refresh();
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000);
  handoff::socket::stop();
  EXPECT_FALSE(fs::exists(mine));
  handoff::socket::stop();  // a second removal finds nothing
  ::unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// The threads of this process.
std::size_t thread_count() {
  // Linux lists one entry per thread in this folder.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Connects without waiting; -1 when the listener's queue is full.
int connect_now(const fs::path& file) {
  // A non-blocking connect to a Unix socket either succeeds at once, even before the listener
  // accepts, or fails when the queue is full; there is no state in between to wait for. The caller
  // closes the descriptor.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, file.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

TEST(HandoffListen, IdleConnectionsAreServedAFewAtATimeAndDroppedSoAHandOffGetsThrough) {
  using namespace std::chrono_literals;
  TempDir dir;
  FakeWindow w;
  auto server = w.server();
  fs::path file = dir.path() / "w.sock";
  auto listening = handoff::socket::bind_listening(file);
  ASSERT_TRUE(listening);
  // Counted before the listener starts, so its own thread is the 1 in the limit below.
  const std::size_t before = thread_count();
  ASSERT_TRUE(handoff::socket::start_listener(*listening, server, {.connections = 16, .request_time = 300ms}));

  // Connections that never send a byte, as many as the socket takes.
  std::vector<int> idle;
  for (int i = 0; i < 400; ++i)
    if (int fd = connect_now(file); fd >= 0) idle.push_back(fd);
  // More than 100 are needed for the limit to mean anything: it allows 33 extra threads, which a
  // handful of connections would not exceed in any case.
  ASSERT_GT(idle.size(), 100u);
  std::size_t most = 0;
  // 50 looks 10 ms apart cover about half a second, longer than the 300 ms one connection may
  // take, so a change from one group to the next falls inside.
  for (int i = 0; i < 50; ++i) {
    most = std::max(most, thread_count());
    std::this_thread::sleep_for(10ms);
  }
  // The listener and 16 connections at a time (a thread that gave up its place may still be ending while
  // the next one starts: at most as many again), against one thread for each of more than 100.
  EXPECT_LE(most, before + 1 + 2 * 16);

  // Each one is closed by the server without a reply once its time is up.
  std::size_t answered = 0;
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // Even if all 400 connected and each kept its place for the full time, 16 at once would make
    // 25 rounds of 300 ms, or 7.5 seconds, well within this wait.
    ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "an idle connection stayed open";
    char buf[8];
    // Zero is an orderly close. Bytes or an error are both counted as wrong.
    if (::recv(fd, buf, sizeof buf, 0) != 0) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, 0u);
  EXPECT_EQ(w.asked, 0);

  // With the silent connections gone, an ordinary request is served again: the places they held
  // have been given back.
  EXPECT_TRUE(app::offer(dir.path(), handoff::request_line({"/after", {}, std::nullopt})));
  auto got = server->inbox->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/after");
}

// Forty connections that never speak, made before a launch hands over its folder: the launch is answered
// within its own wait all the same, and the silent ones stay unanswered.
TEST(HandoffListen, SilentConnectionsDoNotHoldUpOneThatSpeaks) {
  TempDir dir;
  Listening window(dir.path() / "w.sock");
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = connect_now(window.file);
    // All forty must really be waiting, otherwise the test would prove less than it says.
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  EXPECT_TRUE(app::offer(dir.path(), handoff::request_line({"/spoken", {}, std::nullopt})));
  auto got = window.server->inbox->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/spoken");
  for (int fd : idle) {
    char buf[8];
    // MSG_DONTWAIT gives -1 for a connection still open and 0 for one already closed. Either will
    // do; just a positive count would be a reply.
    EXPECT_LE(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), 0);
    ::close(fd);
  }
}
