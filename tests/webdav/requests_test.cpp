/*
 * Checks how the WebDAV back end reads addresses and paths, builds requests and judges the
 * answers. The free functions endpoint, decode_path and clean_path are called directly; the other
 * tests go through a WebDavFS made from credentials_for. Where a scripted answer is needed, a
 * FakeTransport hands out its ScriptedAnswers in order and keeps what it was given in `sent`, so
 * answers must stand in the order of the expected requests. Tests that just build requests pass a
 * null transport. The last test runs against a real HttpPeer, because it has to wait for a read
 * limit to run out.
 */
#include <gtest/gtest.h>

#include "remote/http_peer.hpp"
#include "webdav/fake_transport.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {
namespace {

using testing::credentials_for;

using testing::FakeTransport;
using testing::ScriptedAnswer;
using namespace std::chrono_literals;

// Expected when the text parses as a URL but has a wrong scheme or a forbidden part, which is why
// "mailto:someone" gets it and "just words" does not.
constexpr const char* kNotHttp = "WebDAV: use an HTTP(S) address without a query, fragment or embedded credentials";
// Shared by the status table, where a bare 304 gives it, and by the redirect table, where it marks
// a redirect that was not followed.
constexpr const char* kRedirects =
    "WebDAV: the address redirects. Enter the final WebDAV collection address in Edit Server";

TEST(WebDavEndpoint, TypedAddressesBecomeCollectionUrls) {
  struct Case {
    const char* typed;
    const char* result;  // the serialized URL, or the message
    bool ok;
  };
  const Case cases[] = {
      {"davs://cloud.example.com/remote.php/dav", "https://cloud.example.com/remote.php/dav/", true},
      {"webdavs://h/x", "https://h/x/", true},
      {"dav://h/x", "http://h/x/", true},
      {"webdav://h/x//", "http://h/x/", true},
      {"  https://Files.Example.COM:443/dav  ", "https://files.example.com/dav/", true},
      {"http://h:8080", "http://h:8080/", true},
      {"http://h/a/../b", "http://h/b/", true},
      {"http://[::1]:9000/dav", "http://[::1]:9000/dav/", true},
      {"http://h/My Files", "http://h/My%20Files/", true},
      {"DAVS://h/x", kNotHttp, false},
      {"ftp://h/x", kNotHttp, false},
      {"mailto:someone", kNotHttp, false},
      {"https://user@h/dav", kNotHttp, false},
      {"https://user:pw@h/dav", kNotHttp, false},
      {"https://h/dav?x=1", kNotHttp, false},
      {"https://h/dav?", kNotHttp, false},
      {"https://h/dav#top", kNotHttp, false},
      {"just words", "WebDAV: enter an HTTP or HTTPS address", false},
      {"http://", "WebDAV: enter an HTTP or HTTPS address", false},
      {"http://h:99999/", "WebDAV: enter an HTTP or HTTPS address", false},
      {"https://h/a%2Fb/", "WebDAV: invalid resource address", false},
      {"https://h/%2e%2e%2F/", "WebDAV: invalid resource address", false},
      {"https://h/%FF/", "WebDAV: invalid UTF-8 in resource address", false},
  };
  for (const Case& c : cases) {
    auto url = endpoint(c.typed);
    // The ASSERT comes before the value or the error is read, since just one of them exists. A
    // failed ASSERT leaves the whole test, so the rows after it do not run.
    if (c.ok) {
      ASSERT_TRUE(url) << c.typed << ": " << url.error().message;
      EXPECT_EQ(url->serialize(), c.result) << c.typed;
    } else {
      ASSERT_FALSE(url) << c.typed << " gave " << url->serialize();
      EXPECT_EQ(url.error().message, c.result) << c.typed;
    }
  }
}

TEST(WebDavPaths, ResourceAndLocationPaths) {
  EXPECT_EQ(MUST(decode_path("/")), "/");
  EXPECT_EQ(MUST(decode_path("")), "/");
  // Empty segments and the last slash go, "%20" becomes a space, "+" stays a plus sign, and "%zz"
  // stays as typed because it is no valid escape.
  EXPECT_EQ(MUST(decode_path("//dav//a%20b/c+d%zz/")), "/dav/a b/c+d%zz");
  EXPECT_EQ(MUST(decode_path("/%C3%A9t%C3%A9")), "/\xC3\xA9t\xC3\xA9");
  // Decoded, these would be a slash, the segments "." and "..", a line feed and the control
  // character U+0085. Accepting them would change the path's structure or put control characters
  // into it.
  for (const char* bad : {"/a/%2F", "/a/%2e", "/a/%2E%2E", "/a/%0A", "/a/%C2%85"})
    EXPECT_EQ(decode_path(bad).error().message, "WebDAV: invalid resource address") << bad;
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it.
  EXPECT_EQ(decode_path("/a/%C3").error().message, "WebDAV: invalid UTF-8 in resource address");

  // "b" is added and then taken away by "..", while the empty segment, "." and the closing slash
  // vanish, which leaves a and c.
  EXPECT_EQ(MUST(clean_path("/a//./b/../c/")), "/a/c");
  EXPECT_EQ(MUST(clean_path("/")), "/");
  // A path must start with a slash and hold no control characters; the last two are DEL and
  // U+0085.
  for (const char* bad : {"", "a/b", "/a\nb", "/a\x7f", "/a\xC2\x85"})
    EXPECT_EQ(clean_path(bad).error().message, "WebDAV: invalid path") << bad;
}

TEST(WebDavRequests, LocationPathsMapToRequestUrls) {
  // The null transport is enough because url, request and label are answered without sending.
  auto fs = MUST(WebDavFS::with_transport(credentials_for("https://h.example/dav/"), nullptr));
  struct Case {
    const char* path;
    const char* url;
  };
  // Dot segments are resolved before the path is joined to the endpoint, so "/x/..//" gives the
  // endpoint itself. A closing slash is kept, as "/a/b/" shows. Characters with a meaning in URLs
  // are escaped, so a "?" in a file name does not begin a query.
  for (const Case& c :
       {Case{"/My Files/a+b.txt", "https://h.example/dav/My%20Files/a%2Bb.txt"},
        Case{"/a/b/", "https://h.example/dav/a/b/"}, Case{"/", "https://h.example/dav/"},
        Case{"/a/../b", "https://h.example/dav/b"}, Case{"/x/..//", "https://h.example/dav/"},
        Case{"/\xC3\xA9~_-.", "https://h.example/dav/%C3%A9~_-."}, Case{"/q?#%", "https://h.example/dav/q%3F%23%25"}})
    EXPECT_EQ(MUST(fs->url(c.path)), c.url) << c.path;
  EXPECT_EQ(fs->url("relative").error().message, "WebDAV: invalid path");
  EXPECT_EQ(fs->url("/a\nb").error().message, "WebDAV: invalid path");
  // A space cannot be part of an HTTP method, so the request is refused while it is built.
  EXPECT_EQ(fs->request("BAD METHOD", "/").error().message, "invalid HTTP method");
  EXPECT_EQ(fs->label(), "h.example");
}

TEST(WebDavRequests, AuthorizationComesFromTheSavedUsernameAndPassword) {
  struct Case {
    const char* user;
    const char* password;
    std::optional<std::string> header;
  };
  // The value is the Base64 form of user, colon and password: "anna" with no password encodes
  // "anna:" to YW5uYTo=. One empty half still gives a header, two empty halves give none.
  // Non-ASCII letters go in as their UTF-8 bytes.
  for (const Case& c :
       {Case{"", "", std::nullopt}, Case{"anna", "", "Basic YW5uYTo="}, Case{"", "secret", "Basic OnNlY3JldA=="},
        Case{"anna", "p\xC3\xA4ss:w", "Basic YW5uYTpww6Rzczp3"}}) {
    auto fs = MUST(WebDavFS::with_transport(credentials_for("http://h/", c.user, c.password), nullptr));
    auto request = MUST(fs->request("PROPFIND", "/a"));
    // Stays empty if no such header is found, which is what the first row expects.
    std::optional<std::string> found;
    for (const auto& h : request.headers) {
      if (h.name == "Authorization") {
        found = h.value;
        EXPECT_TRUE(h.sensitive);
      }
    }
    EXPECT_EQ(found, c.header) << c.user << ":" << c.password;
  }
}

TEST(WebDavRequests, StatusesBecomeMessagesAndTheLiveFlag) {
  struct Case {
    int status;
    const char* message;  // nullptr: success
    bool live_after;
  };
  // The rows share one WebDavFS, so their order matters: 401 clears the live flag and the 201
  // after it shows that the next answer sets it again. Other errors leave it set, because the
  // server did answer. At this level 207 is a success; looking into partial results is left to the
  // operations built on send.
  const Case cases[] = {
      {200, nullptr, true},
      {207, nullptr, true},
      {401, "WebDAV: authentication failed (401). Edit Server to check your username and app password", false},
      {201, nullptr, true},
      {403, "WebDAV: permission denied (403)", true},
      {404, "WebDAV: folder or file not found (404)", true},
      {412, "WebDAV: destination already exists or the source changed (412)", true},
      {423, "WebDAV: the resource is locked (423)", true},
      {304, kRedirects, true},
      {405, "WebDAV: server returned HTTP 405 Method Not Allowed", true},
      {500, "WebDAV: server returned HTTP 500 Internal Server Error", true},
      {599, "WebDAV: server returned HTTP 599 <unknown status code>", true},
  };
  std::deque<ScriptedAnswer> answers;
  // One answer for each row, in the same order, as the loop below sends one request per row.
  for (const Case& c : cases) answers.push_back(ScriptedAnswer{.status = c.status});
  auto transport = std::make_shared<FakeTransport>(answers);
  auto fs = MUST(WebDavFS::with_transport(credentials_for("http://h/dav/"), transport));
  for (const Case& c : cases) {
    auto response = fs->send(MUST(fs->request("DELETE", "/x")), {});
    if (c.message) {
      ASSERT_FALSE(response) << c.status;
      EXPECT_EQ(response.error().message, c.message);
    } else {
      EXPECT_TRUE(response) << c.status;
    }
    EXPECT_EQ(fs->live(), c.live_after) << c.status;
  }
}

// A redirect is followed when the Location, resolved against the request's URL, is that same URL
// plus one slash, and the method is PROPFIND or GET. It is followed once: the second answer is
// final even if it redirects again.
TEST(WebDavRequests, OnlyACollectionsTrailingSlashRedirectIsFollowed) {
  auto moved = [](const char* location, int status = 301) {
    return ScriptedAnswer{.status = status, .headers = {{"Location", location}}};
  };
  struct Case {
    const char* method;
    const char* path;
    std::vector<ScriptedAnswer> answers;
    std::vector<std::string> urls;  // what was sent, in order
    const char* message;            // nullptr: success
  };
  const std::vector<Case> cases = {
      {"PROPFIND",
       "/a",
       {moved("/dav/a/"), ScriptedAnswer{.status = 207}},
       {"http://h/dav/a", "http://h/dav/a/"},
       nullptr},
      {"GET",
       "/a",
       {moved("http://h/dav/a/", 308), ScriptedAnswer{.status = 200}},
       {"http://h/dav/a", "http://h/dav/a/"},
       nullptr},
      {"PROPFIND", "/a", {moved("a/"), ScriptedAnswer{.status = 207}}, {"http://h/dav/a", "http://h/dav/a/"}, nullptr},
      // The second answer stands, whatever it is.
      {"PROPFIND",
       "/a",
       {moved("/dav/a/"), ScriptedAnswer{.status = 404}},
       {"http://h/dav/a", "http://h/dav/a/"},
       "WebDAV: folder or file not found (404)"},
      {"PROPFIND", "/a", {moved("/dav/a/"), moved("/dav/a/b/")}, {"http://h/dav/a", "http://h/dav/a/"}, kRedirects},
      {"PROPFIND", "/a", {moved("http://other/dav/a/")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("https://h/dav/a/")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("/dav/b/")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("/dav/a/?x")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("/dav/a/#f")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("http://u@h/dav/a/")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {moved("/dav/a//")}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a", {ScriptedAnswer{.status = 302}}, {"http://h/dav/a"}, kRedirects},
      {"PROPFIND", "/a/", {moved("/dav/a/")}, {"http://h/dav/a/"}, kRedirects},
      {"PUT", "/a", {moved("/dav/a/")}, {"http://h/dav/a"}, kRedirects},
      {"MOVE", "/a", {moved("/dav/a/")}, {"http://h/dav/a"}, kRedirects},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<FakeTransport>(std::deque<ScriptedAnswer>(c.answers.begin(), c.answers.end()));
    auto fs = MUST(WebDavFS::with_transport(credentials_for("http://h/dav/"), transport));
    auto request = MUST(fs->request(c.method, c.path));
    // Gives the request a body, so that the check further down can tell whether the repeat still
    // carries it.
    request.body = remote::HttpBody::bytes("body");
    auto response = fs->send(std::move(request), {});
    std::vector<std::string> urls;
    for (const auto& r : transport->sent) urls.push_back(r.url);
    // Compared before the outcome, so a request sent to a wrong address shows up even where the
    // message is right.
    EXPECT_EQ(urls, c.urls) << c.method << " " << c.path << " -> " << c.answers[0].status;
    if (c.message) {
      ASSERT_FALSE(response) << c.method << " " << c.path;
      EXPECT_EQ(response.error().message, c.message);
    } else {
      ASSERT_TRUE(response) << response.error().message;
      // The response reports the address with the slash, the one that really answered.
      EXPECT_EQ(response->url(), c.urls.back());
      // The repeated request is the same request, body included.
      EXPECT_EQ(std::get<std::string>(transport->sent.back().body.data), "body");
      EXPECT_EQ(transport->sent.back().method, c.method);
    }
  }
}

TEST(WebDavRequests, ConnectionFailuresClearTheLiveFlagUntilAServerAnswers) {
  auto transport = std::make_shared<FakeTransport>(std::deque<ScriptedAnswer>{
      ScriptedAnswer{.failure = "HTTP connection failed: Couldn't connect to server"}, ScriptedAnswer{.status = 204}});
  auto fs = MUST(WebDavFS::with_transport(credentials_for("http://h/dav/"), transport));
  auto failed = fs->send(MUST(fs->request("DELETE", "/x")), {});
  EXPECT_EQ(failed.error().message, "WebDAV connection failed: HTTP connection failed: Couldn't connect to server");
  // No answer arrived, so the flag goes down; the 204 sent to the clone below raises it for both
  // objects.
  EXPECT_FALSE(fs->live());
  auto clone = fs->clone();  // shares the flag
  EXPECT_TRUE(clone->send(MUST(clone->request("DELETE", "/x")), {}));
  EXPECT_TRUE(fs->live());

  auto request = MUST(fs->request("PUT", "/x"));
  // CR LF inside a value would end the header line and begin another, so the field is refused. The
  // refusal is reported like a failed connection and lowers the shared flag, which the clone sees
  // this time.
  request.add("X-Bad", "a\r\nb");
  EXPECT_EQ(fs->send(std::move(request), {}).error().message, "WebDAV connection failed: invalid HTTP header field");
  EXPECT_FALSE(clone->live());
}

TEST(WebDavRequests, AServerThatStopsAnsweringFailsWithinTheReadLimit) {
  testing::HttpPeer peer;
  // One second keeps the wait short, and the expected message repeats this limit.
  auto fs = MUST(WebDavFS::create(credentials_for(peer.url("/")), WebDavFS::Limits{.read = 1s}));
  auto stalled = fs->send(MUST(fs->request("GET", "/stall-head")), {});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message,
            "WebDAV connection failed: HTTP connection failed: no answer from the server within 1 second");
  EXPECT_FALSE(fs->live());
  auto sent = peer.requests();
  // One request means that the timeout did not cause a second try.
  ASSERT_EQ(sent.size(), 1u);
  bool agent = false;
  for (const auto& h : sent[0]["headers"]) agent = agent || (h[0] == "User-Agent" && h[1] == "Tovrel/0.9.6");
  EXPECT_TRUE(agent);
}

}  // namespace
}  // namespace tovrel::webdav
