// The window shell's bridge logic: what the schemes answer and how commands and events travel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bridge.hpp"

using namespace tovrel;
using namespace tovrel::app;

TEST(Bridge, ThePolicyAllowsExactlyTheOwnOriginAndTheShellsSchemes) {
  std::string csp = content_security_policy();
  for (const char* directive : {
           "default-src 'self'",
           "script-src 'self';",
           "style-src 'self' 'unsafe-inline'",
           "style-src-elem 'self' 'unsafe-inline'",
           "style-src-attr 'unsafe-inline'",
           "font-src 'self'",
           "img-src 'self' asset: data: blob:",
           "media-src 'self' asset: blob:",
           "connect-src 'self' https://releases.tovrel.dev/api/version ipc: asset:",
           "object-src 'none'",
           "form-action 'none'",
           "base-uri 'self'",
       })
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(Bridge, ContentTypes) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index-1a2b3c4d.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index-1a2b3c4d.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/assets/inter-latin-wght-normal-1a2b3c4d.woff2"), "font/woff2");
  EXPECT_EQ(content_type("/logo.png"), "image/png");
  // Local files are pictures, media or plain bytes: never a document or a script.
  EXPECT_EQ(asset_content_type("/home/u/Photo.JPG"), "image/jpeg");
  EXPECT_EQ(asset_content_type("/home/u/clip.webm"), "video/webm");
  EXPECT_EQ(asset_content_type("/home/u/page.html"), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/home/u/app.js"), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/home/u.d/noext"), "application/octet-stream");
}

TEST(Bridge, ByteRanges) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first, last;
  } cases[] = {
      {std::nullopt, 100, RangeKind::whole, 0, 0},         {"bytes=0-9", 100, RangeKind::partial, 0, 9},
      {"bytes=10-", 100, RangeKind::partial, 10, 99},      {"bytes=90-200", 100, RangeKind::partial, 90, 99},
      {"bytes=-10", 100, RangeKind::partial, 90, 99},      {"bytes=-500", 100, RangeKind::partial, 0, 99},
      {"bytes=100-", 100, RangeKind::unsatisfiable, 0, 0}, {"bytes=-0", 100, RangeKind::unsatisfiable, 0, 0},
      {"bytes=0-0", 0, RangeKind::unsatisfiable, 0, 0},    {"bytes=5-2", 100, RangeKind::whole, 0, 0},
      {"bytes=0-1,4-5", 100, RangeKind::whole, 0, 0},      {"items=0-1", 100, RangeKind::whole, 0, 0},
      {"bytes=x-", 100, RangeKind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("(none)");
    if (r.kind == RangeKind::partial) {
      EXPECT_EQ(r.range.first, c.first) << *c.header;
      EXPECT_EQ(r.range.last, c.last) << *c.header;
    }
  }
}

TEST(Bridge, CommandsOnlyFromTheOwnPage) {
  EXPECT_TRUE(command_allowed("tovrel://localhost", "tovrel://localhost/index.html"));
  EXPECT_FALSE(command_allowed(std::nullopt, "tovrel://localhost/index.html"));
  EXPECT_FALSE(command_allowed("null", "tovrel://localhost/index.html"));
  EXPECT_FALSE(command_allowed("asset://localhost", "tovrel://localhost/index.html"));
  EXPECT_FALSE(command_allowed("tovrel://localhost.evil", "tovrel://localhost/index.html"));
  EXPECT_FALSE(command_allowed("tovrel://localhost", "https://example.com/"));
  EXPECT_FALSE(command_allowed("tovrel://localhost", "tovrel://localhostx/index.html"));

  EXPECT_TRUE(navigation_allowed("tovrel://localhost/index.html"));
  EXPECT_FALSE(navigation_allowed("asset://localhost/home/u/page.html"));
  EXPECT_FALSE(navigation_allowed("https://example.com/"));
  EXPECT_FALSE(navigation_allowed("tovrel://other/index.html"));
}

TEST(Bridge, ArgumentsAndAnswers) {
  EXPECT_EQ(command_arguments("").value, Json::object());
  EXPECT_EQ(command_arguments(R"({"path":"/a"})").value["path"], "/a");
  EXPECT_TRUE(command_arguments("\x01\x02 raw").value.is_binary());

  auto ok = ipc_answer(commands::Reply::success(Json{{"a", 1}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  auto failure = ipc_answer(commands::Reply::failure(Failure::from("cannot read /x: denied")));
  EXPECT_EQ(failure.status, 400);
  EXPECT_EQ(failure.body, R"({"kind":"other","service":null,"message":"cannot read /x: denied"})");
  auto shell = ipc_answer(commands::Reply::shell_error("command x not found"));
  EXPECT_EQ(shell.body, R"("command x not found")");
  // A binary answer (a preview's bytes) travels as it is, marked as bytes.
  auto bytes = ipc_answer(commands::Reply::success(Json::binary(Json::binary_t::container_type{1, 0, 255})));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_TRUE(bytes.binary);
  EXPECT_EQ(bytes.body, std::string("\x01\x00\xff", 3));
  EXPECT_FALSE(ok.binary);
  // A value the JSON writer refuses fails the call with the writer's message.
  auto broken = ipc_answer(commands::Reply::success(Json(std::string("bad \xff text"))));
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(Json::parse(broken.body).is_string());
  EXPECT_NE(broken.body.find("UTF-8"), std::string::npos);
}

TEST(Bridge, ScriptsForThePageStayOneExpression) {
  EXPECT_EQ(event_script("open-folder", Json{{"path", "/a"}, {"select", Json::array()}}),
            R"(window.__TOVREL__&&window.__TOVREL__.emit("open-folder",{"path":"/a","select":[]}))");
  // Line and paragraph separators and quotes cannot end the script early.
  std::string s = event_script("fs-changed", Json::array({"local:///a\u2028b\"c</script>"}));
  EXPECT_EQ(s.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_NE(s.find("\\u2028"), std::string::npos);
  EXPECT_EQ(channel_message_script(3, 0, Json{{"revision", 1}}),
            R"(window.__TOVREL__&&window.__TOVREL__.message(3,0,{"revision":1}))");
  EXPECT_EQ(channel_end_script(3, 2), "window.__TOVREL__&&window.__TOVREL__.end(3,2)");
}

namespace {

// Reads a single-quoted JavaScript string literal as the page's engine does, for the escapes that
// channel_text_script writes; anything else after a backslash fails the test.
std::string read_single_quoted(std::string_view literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    EXPECT_NE(c, '\'') << "an unescaped quote at " << i;
    EXPECT_NE(c, '\n') << "a line end at " << i;
    if (c != '\\') {
      out += c;
      continue;
    }
    const std::string_view rest = literal.substr(i + 1);
    if (rest.starts_with("u2028") || rest.starts_with("u2029")) {
      out += rest[4] == '8' ? "\xe2\x80\xa8" : "\xe2\x80\xa9";
      i += 5;
    } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '\'' || rest[0] == 'n' || rest[0] == 'r')) {
      out += rest[0] == 'n' ? '\n' : rest[0] == 'r' ? '\r' : rest[0];
      i += 1;
    } else {
      ADD_FAILURE() << "an unexpected escape at " << i;
    }
  }
  return out;
}

}  // namespace

TEST(Bridge, ChannelTextTravelsAsAStringThePageParses) {
  // Text written ahead keeps its UTF-8; the script carries it as one single-quoted string in which
  // backslashes, single quotes, line ends and U+2028 and U+2029 are escaped, and the string read back
  // is the text itself.
  const std::string text =
      "{\"entries\":[{\"name\":\"caf\\u00e9 \\\"q\\\" it's C:\\\\x \\n "
      "\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xa7 \xf0\x9f\x93\x81\"}],\"more\":\"''\\\\'\"}";
  const std::string script = channel_text_script(3, 1, text);
  const std::string prefix = "window.__TOVREL__&&window.__TOVREL__.text(3,1,'";
  ASSERT_EQ(script.substr(0, prefix.size()), prefix);
  ASSERT_TRUE(script.ends_with("')"));
  const std::string carried = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(carried.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(carried.find("\xe2\x80\xa9"), std::string::npos);
  EXPECT_NE(carried.find("\xe2\x80\xa7"), std::string::npos);  // a neighbour stays as it is
  EXPECT_EQ(read_single_quoted(carried), text);
  EXPECT_EQ(Json::parse(read_single_quoted(carried)), Json::parse(text));
  EXPECT_EQ(channel_text_script(3, 0, R"({"revision":1})"),
            R"(window.__TOVREL__&&window.__TOVREL__.text(3,0,'{"revision":1}'))");
}

namespace {

std::string header(const AssetAnswer& a, const std::string& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "(none)";
}

// The answer for `path`, given on another thread, so that a call that never returns fails the test
// instead of hanging it. Such a call is released by opening the FIFO at `path` for writing.
std::optional<AssetAnswer> answer_for(const std::string& path, std::optional<std::string> range = std::nullopt) {
  auto done = std::make_shared<std::promise<AssetAnswer>>();
  auto got = done->get_future();
  std::thread([done, path, range] { done->set_value(asset_answer(path, range)); }).detach();
  if (got.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return got.get();
  int release = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) ::close(release);
  got.wait();
  return std::nullopt;
}

}  // namespace

TEST(Bridge, AssetsAreRegularFilesOnlyAndNothingElseIsWaitedFor) {
  auto dir = std::filesystem::temp_directory_path() / ("assets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "picture.png") << "0123456789";
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "socket").c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 1), 0);

  // None of these is read: each answers at once with an error and no file to stream.
  struct Refused {
    std::string path;
    int status;
  } refused[] = {
      {(dir / "fifo.png").string(), 404},       // a FIFO without a writer would block a plain open
      {(dir / "socket").string(), 404},         //
      {"/dev/zero", 404},                       // a device that never ends
      {dir.string(), 404},                      // a folder
      {(dir / "missing.png").string(), 404},    //
      {(dir / "picture.png/x").string(), 404},  // a file as a folder
  };
  for (const auto& c : refused) {
    auto a = answer_for(c.path);
    ASSERT_TRUE(a) << c.path << " was waited for";
    EXPECT_EQ(a->status, c.status) << c.path << ": " << a->body;
    EXPECT_EQ(a->take_file(), -1) << c.path;
    EXPECT_EQ(header(*a, "Content-Security-Policy"), std::string(kAssetPolicy)) << c.path;
  }

  // A regular file: streamed whole, or the bytes of a range.
  auto whole = answer_for((dir / "picture.png").string());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->content_type, "image/png");
  EXPECT_EQ(whole->length, 10u);
  int fd = whole->take_file();
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(::read(fd, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf), "0123456789");
  EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  ::close(fd);

  auto part = answer_for((dir / "picture.png").string(), "bytes=2-5");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(header(*part, "Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(part->take_file(), -1);

  auto beyond = answer_for((dir / "picture.png").string(), "bytes=10-");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(header(*beyond, "Content-Range"), "bytes */10");
  EXPECT_EQ(beyond->take_file(), -1);

  ::close(listening);
  std::filesystem::remove_all(dir);
}
