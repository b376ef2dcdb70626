// The window shell's bridge logic: what the schemes answer and how commands and events travel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
      {std::nullopt, 100, RangeKind::whole, 0, 0},
      {"bytes=0-9", 100, RangeKind::partial, 0, 9},
      {"bytes=10-", 100, RangeKind::partial, 10, 99},
      {"bytes=90-200", 100, RangeKind::partial, 90, 99},
      {"bytes=-10", 100, RangeKind::partial, 90, 99},
      {"bytes=-500", 100, RangeKind::partial, 0, 99},
      {"bytes=100-", 100, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::unsatisfiable, 0, 0},
      {"bytes=0-0", 0, RangeKind::unsatisfiable, 0, 0},
      {"bytes=5-2", 100, RangeKind::whole, 0, 0},
      {"bytes=0-1,4-5", 100, RangeKind::whole, 0, 0},
      {"items=0-1", 100, RangeKind::whole, 0, 0},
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
  EXPECT_EQ(command_arguments(""), Json::object());
  EXPECT_EQ(command_arguments(R"({"path":"/a"})")["path"], "/a");
  EXPECT_TRUE(command_arguments("\x01\x02 raw").is_binary());

  auto ok = ipc_answer(commands::Reply::success(Json{{"a", 1}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  auto failure = ipc_answer(commands::Reply::failure(Failure::from("cannot read /x: denied")));
  EXPECT_EQ(failure.status, 400);
  EXPECT_EQ(failure.body, R"({"kind":"other","service":null,"message":"cannot read /x: denied"})");
  auto shell = ipc_answer(commands::Reply::shell_error("command x not found"));
  EXPECT_EQ(shell.body, R"("command x not found")");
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
