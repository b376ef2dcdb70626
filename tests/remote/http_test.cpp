/*
 * Runs the HTTP transport against a real local server and checks both what the caller gets and
 * what went over the wire. Each exchange takes the same path: a request is built, execute()
 * returns once the response head is there, and the body is then pulled piece by piece with next()
 * until an empty piece. Failures can therefore show up in two places, in execute() before the head
 * and in next() after it, and the time limit tests cover both. The peer logs the requests it has
 * read, which lets a test compare headers and bodies as they arrived.
 */
#include "remote/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "remote/http_peer.hpp"

namespace tovrel::remote {
namespace {

using testing::HttpPeer;
using namespace std::chrono_literals;

// Hands the client out behind the Transport interface, so the tests reach it only through that.
std::shared_ptr<Transport> transport_with(HttpSettings settings) {
  return std::make_shared<HttpTransport>(MUST(HttpClient::create(std::move(settings))));
}

// The agent name is looked for in the peer's log by the test of sent headers.
std::shared_ptr<Transport> plain_transport() { return transport_with(HttpSettings{.user_agent = "Tovrel/test"}); }

HttpRequest request_of(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// An empty piece marks the end of the body. A failure on the way is passed on and the text
// gathered so far is dropped.
Result<std::string> read_all(HttpResponse& response) {
  std::string all;
  for (;;) {
    auto piece = TRY(response.next({}));
    if (piece.empty()) return all;
    all += piece;
  }
}

TEST(HttpTransport, EveryStatusIsAResponseWithItsBody) {
  HttpPeer peer({{"/ok", {{"status", 200}, {"body", "fine"}}},
                 {"/gone", {{"status", 404}, {"body", "missing"}}},
                 {"/broken", {{"status", 500}, {"headers", {{"X-Why", "because"}}}, {"body", "oops"}}},
                 {"/moved", {{"status", 301}, {"headers", {{"Location", "/ok"}}}}}});
  auto transport = plain_transport();
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  // The 301 route has no body in the table, so the peer sends a length of 0 and the first piece is
  // already the empty one.
  for (const Case& c : {Case{"/ok", 200, "fine"}, Case{"/gone", 404, "missing"}, Case{"/broken", 500, "oops"},
                        Case{"/moved", 301, ""}}) {
    auto response = transport->execute(request_of("GET", peer.url(c.path)), {});
    ASSERT_TRUE(response) << c.path << ": " << response.error().message;
    EXPECT_EQ(response->status(), c.status) << c.path;
    EXPECT_EQ(MUST(read_all(*response)), c.body) << c.path;
    // The address stays the requested one, for the redirect too, as this client does not follow
    // it.
    EXPECT_EQ(response->url(), peer.url(c.path));
  }
  auto broken = MUST(transport->execute(request_of("GET", peer.url("/broken")), {}));
  // The peer sends "X-Why": names are matched without regard to case, and a missing field is
  // nullopt rather than an empty text.
  EXPECT_EQ(broken.header("x-why"), "because");
  EXPECT_EQ(broken.header("X-None"), std::nullopt);
}

TEST(HttpTransport, RedirectsAreFollowedOnlyWhenTheClientAsks) {
  HttpPeer peer({{"/ok", {{"status", 200}, {"body", "fine"}}},
                 {"/moved", {{"status", 302}, {"headers", {{"Location", "/ok"}}}, {"body", "see /ok"}}}});
  auto kept = MUST(plain_transport()->execute(request_of("GET", peer.url("/moved")), {}));
  EXPECT_EQ(kept.status(), 302);
  EXPECT_EQ(kept.header("Location"), "/ok");
  // The Location is only a path, so following it also means resolving it against the address of
  // the first request.
  auto followed = MUST(transport_with({.follow_redirects = true})->execute(request_of("GET", peer.url("/moved")), {}));
  EXPECT_EQ(followed.status(), 200);
  EXPECT_EQ(MUST(read_all(followed)), "fine");
}

TEST(HttpTransport, SendsMethodHeadersAndEveryKindOfBody) {
  HttpPeer peer;
  auto transport = plain_transport();

  auto in_memory = request_of("PROPFIND", peer.url("/echo"));
  in_memory.add("Depth", "1");
  in_memory.add("X-Twice", "a");
  in_memory.add("X-Twice", "b");
  // The extra argument must not keep the field off the wire; the peer's log is checked for its
  // value below.
  in_memory.add("Authorization", "Basic dTpw", true);
  in_memory.body = HttpBody::bytes("<x/>");
  auto answer = MUST(transport->execute(std::move(in_memory), {}));
  EXPECT_EQ(MUST(read_all(answer)), "<x/>");

  // Streamed bodies, of a known and of an unknown length, read in small pieces.
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(300000), std::optional<std::uint64_t>()}) {
    auto streamed = request_of("PUT", peer.url("/echo"));
    // Captured by reference and counted down by the callback, so it has to live until execute()
    // returns.
    std::size_t left = 300000;
    streamed.body = HttpBody::stream(
        [&left](std::span<std::byte> into) -> Result<std::size_t> {
          // At most 1000 bytes a call, so at least 300 calls are needed. Once nothing is left n is
          // 0, which ends the body; for the stream without a length this is the only sign of the
          // end.
          const std::size_t n = std::min({left, into.size(), std::size_t{1000}});
          std::fill_n(into.begin(), n, std::byte{'s'});
          left -= n;
          return n;
        },
        size);
    auto echoed = MUST(transport->execute(std::move(streamed), {}));
    EXPECT_EQ(MUST(read_all(echoed)), std::string(300000, 's'));
  }
  auto empty_put = request_of("PUT", peer.url("/echo"));
  empty_put.body = HttpBody::bytes("");
  auto empty = MUST(transport->execute(std::move(empty_put), {}));
  EXPECT_EQ(empty.status(), 200);

  const auto seen = peer.requests();
  // One PROPFIND, two streamed PUTs and the empty PUT, logged in the order they were sent.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0]["method"], "PROPFIND");
  EXPECT_EQ(seen[0]["body"], "<x/>");
  // The peer logs headers as a list of pairs, so a repeated name keeps both values and their
  // order.
  std::vector<std::string> twice;
  std::string agent, authorization;
  for (const auto& h : seen[0]["headers"]) {
    if (h[0] == "X-Twice") twice.push_back(h[1]);
    if (h[0] == "User-Agent") agent = h[1];
    if (h[0] == "Authorization") authorization = h[1];
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(agent, "Tovrel/test");
  EXPECT_EQ(authorization, "Basic dTpw");
  EXPECT_EQ(seen[1]["body"].get<std::string>().size(), 300000u);
  EXPECT_EQ(seen[2]["body"].get<std::string>().size(), 300000u);
  EXPECT_EQ(seen[3]["method"], "PUT");
  EXPECT_EQ(seen[3]["body"], "");
}

TEST(HttpTransport, FailuresNameNoPartOfTheAddress) {
  // Nothing listens on this port, so the connection is refused.
  const int port = testing::free_loopback_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/secret-folder/file?token=abc";
  auto refused = plain_transport()->execute(request_of("GET", url), {});
  ASSERT_FALSE(refused);
  const std::string& m = refused.error().message;
  EXPECT_TRUE(m.starts_with("HTTP connection failed: ")) << m;
  // There must be a reason after the prefix, not the prefix alone.
  EXPECT_GT(m.size(), std::string("HTTP connection failed: ").size());
  for (const std::string& part : {std::string("127.0.0.1"), std::to_string(port), std::string("secret"),
                                  std::string("token"), std::string("abc")})
    EXPECT_EQ(m.find(part), std::string::npos) << m;

  // A line break inside a value would start a header line of its own. The address is the same dead
  // one, so getting this error instead of a refused connection shows that the field is checked
  // first.
  auto request = request_of("GET", url);
  request.add("X-Bad", "line\r\nInjected: yes");
  auto bad = plain_transport()->execute(std::move(request), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "HTTP connection failed: invalid HTTP header field");
}

TEST(HttpTransport, AServerThatStopsAnsweringEndsWithinTheLimit) {
  HttpPeer peer;
  auto transport = transport_with({.read_limit = 1s});
  auto started = std::chrono::steady_clock::now();
  auto head = transport->execute(request_of("GET", peer.url("/stall-head")), {});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, "HTTP connection failed: no answer from the server within 1 second");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // ended at all, not a measure of speed

  // A request body that keeps going out has no total limit; one that stops for longer than the limit
  // fails.
  struct Case {
    const char* what;
    std::chrono::milliseconds stall;  // before the fourth piece; the others come 300 ms apart
    const char* error;                // "" for success
  };
  // The first case sends ten pieces 300 ms apart, about 3 s in all and three times the limit, yet
  // no gap reaches 1 s. In the second the gap before the fourth piece is 1.5 s, which does.
  for (const Case& c : {Case{"keeps moving", 300ms, ""},
                        Case{"stops", 1500ms, "HTTP connection failed: no answer from the server within 1 second"}}) {
    auto slow = request_of("PUT", peer.url("/echo"));
    int pieces = 0;
    slow.body = HttpBody::stream(
        [&pieces, &c](std::span<std::byte> into) -> Result<std::size_t> {
          // The eleventh call returns 0 and so ends the body after ten bytes.
          if (++pieces > 10) return std::size_t{0};
          std::this_thread::sleep_for(pieces == 4 ? c.stall : 300ms);
          into[0] = std::byte{'s'};
          return std::size_t{1};
        },
        std::nullopt);
    auto sending = transport->execute(std::move(slow), {});
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(sending) << c.what << ": " << sending.error().message;
      EXPECT_EQ(sending->status(), 200) << c.what;
      EXPECT_EQ(MUST(read_all(*sending)), "ssssssssss") << c.what;
    } else {
      ASSERT_FALSE(sending) << c.what;
      EXPECT_EQ(sending.error().message, c.error) << c.what;
      // The callback must not have been driven on to the end after the limit had passed.
      EXPECT_LT(pieces, 10) << c.what;
    }
  }

  // The head arrives here, so execute() succeeds and the silence is only noticed by next().
  auto body = MUST(transport->execute(request_of("GET", peer.url("/stall-body")), {}));
  EXPECT_EQ(body.status(), 200);
  std::string got;
  // Declared outside the loop because the failure that ends it is checked afterwards. The 5 bytes
  // that came before the silence are still delivered.
  Result<std::string> piece;
  while ((piece = body.next({})) && !piece->empty()) got += *piece;
  EXPECT_EQ(got, "12345");
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().message, "the server sent nothing for 1 second");
}

TEST(HttpTransport, ABodyThatKeepsComingHasNoTotalLimit) {
  HttpPeer peer;
  // Five pieces 300 ms apart: longer than the limit in all, never that long between two pieces.
  auto transport = transport_with({.read_limit = 1s});
  auto response = MUST(transport->execute(request_of("GET", peer.url("/drip/5/300")), {}));
  EXPECT_EQ(MUST(read_all(response)), "ddddd");
}

TEST(HttpTransport, CancellingAndDroppingEndTheTransfer) {
  HttpPeer peer;
  auto transport = plain_transport();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // The peer never answers this path, so the call is still waiting when the stop comes after 200
  // ms.
  auto cancelled = transport->execute(request_of("GET", peer.url("/stall-head")), stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());

  // A large answer dropped after its first piece: the transfer stops and the client stays usable.
  {
    // Leaving the block destroys the response with most of its 50,000,000 bytes unread.
    auto big = MUST(transport->execute(request_of("GET", peer.url("/bytes/50000000")), {}));
    EXPECT_FALSE(MUST(big.next({})).empty());
  }
  // Uses the same transport again, which would fail or hang if the dropped transfer still held it
  // up.
  auto after = MUST(transport->execute(request_of("GET", peer.url("/bytes/10")), {}));
  EXPECT_EQ(MUST(read_all(after)), "xxxxxxxxxx");
}

}  // namespace
}  // namespace tovrel::remote
