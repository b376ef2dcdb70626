// The request frame of the Drive client: tries, back-off, one token refresh, and the sentences of its
// failures, checked against a scripted transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "gdrive/api.hpp"
#include "gdrive/scripted.hpp"
#include "support/loopback_port.hpp"

namespace tovrel::gdrive::api {
namespace {

using testing::reply;
using testing::ScriptedTransport;

// Token requests and Drive requests go through one transport and are told apart by the start of
// their URL. A test queues its Drive answers first, then makes a client with drive() and calls it.
// The queue, the sleeps and the refresh count belong to the fixture, so they carry over from one
// client to the next within a test.
struct FrameFixture : ::testing::Test {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::deque<Result<remote::HttpResponse>> drive_answers;  // answers to Drive requests, in order
  std::vector<std::chrono::milliseconds> sleeps;
  // Also numbers the tokens handed out: the first answer is token-1, the next token-2. The bearer
  // header of a request therefore tells which refresh it came after.
  int refreshes = 0;

  // Scripts the transport that is current at the time of the call, so a test that replaces the
  // transport must do so first. Both callbacks capture the fixture, and the client must not
  // outlive it.
  std::unique_ptr<HttpDrive> drive() {
    transport->answer = [this](const testing::Sent& s) -> Result<remote::HttpResponse> {
      if (s.url.starts_with(testing::kOauth)) return testing::token_answer("token-" + std::to_string(++refreshes));
      // A queue that runs dry answers 500, which is retryable. A script that is too short then
      // shows up as extra tries or a wrong message instead of a read from an empty deque.
      if (drive_answers.empty()) return reply(500, "script ran out");
      auto next = std::move(drive_answers.front());
      drive_answers.pop_front();
      return next;
    };
    // No cached token is passed, so the first Drive request of each client costs one refresh.
    auto tokens = std::make_unique<auth::Tokens>(auth::ClientConfig{"client", std::nullopt}, "refresh");
    return std::make_unique<HttpDrive>(std::move(tokens), testing::scripted_client(transport),
                                       [this](std::chrono::milliseconds d, std::stop_token) {
                                         // The delay is noted and not waited for, which keeps the
                                         // tests fast. Returning true lets the call go on to its
                                         // next try.
                                         sleeps.push_back(d);
                                         return true;
                                       });
  }
  // Leaves out the token requests, so the size of the result is the number of Drive tries on the
  // current transport.
  std::vector<testing::Sent> drive_requests() { return transport->sent_to(testing::kApi); }
};

constexpr const char* kFile = R"({"id":"f1","name":"a.txt","mimeType":"text/plain"})";

// The code inside the body is 403 whatever status the reply is given. Both arguments are pasted in
// unescaped, so they must not hold quotes or backslashes.
std::string error_body(std::string_view reason, std::string_view message) {
  return R"({"error":{"code":403,"message":")" + std::string(message) + R"(","errors":[{"reason":")" +
         std::string(reason) + R"("}]}})";
}

TEST_F(FrameFixture, ARetryableAnswerIsTriedAgainAfterABackOff) {
  drive_answers.push_back(reply(503));
  drive_answers.push_back(reply(200, kFile));
  auto file = drive()->get("f1");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "a.txt");
  ASSERT_EQ(sleeps.size(), 1u);
  // The first pause is 500 ms plus a part below 500 ms, hence 500 to 999.
  EXPECT_GE(sleeps[0].count(), 500);
  EXPECT_LE(sleeps[0].count(), 999);
  // Both tries carried the same bearer token: the cached one.
  auto sent = drive_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(refreshes, 1);
}

// Five tries have four pauses between them; there is no pause after the last refusal. The message
// in the body is used when there is one, otherwise the sentence names the status.
TEST_F(FrameFixture, FiveRetryableAnswersEndTheCall) {
  struct Case {
    std::string body;
    std::string message;
  };
  for (const Case& c : {Case{R"({"error":{"message":"Backend Error"}})", "Google Drive: Backend Error"},
                        Case{"", "Google Drive answered with error 503"}}) {
    // Both cases share the fixture's list, and the count of four below holds for one call only.
    sleeps.clear();
    for (int i = 0; i < 5; ++i) drive_answers.push_back(reply(503, c.body));
    auto file = drive()->get("f1");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
    EXPECT_EQ(file.error().kind, DriveErrorKind::Other);
    ASSERT_EQ(sleeps.size(), 4u);
    // The lower bound doubles with each pause: 500, 1000, 2000 and 4000 ms. The added part stays
    // below 500 ms, so the last pause lies from 4000 to 4499.
    for (unsigned n = 0; n < 4; ++n) {
      EXPECT_GE(sleeps[n].count(), 500 << n) << n;
      EXPECT_LT(sleeps[n].count(), (500 << n) + 500) << n;
    }
    // All five answers were used up, which also means that the next case starts with an empty
    // queue.
    EXPECT_TRUE(drive_answers.empty());
  }
}

TEST_F(FrameFixture, RefusalsBecomeTheirSentences) {
  struct Case {
    int status;
    std::string body;
    // Drive requests expected for the call: 1 for a final refusal, 5 when the answer is worth
    // retrying.
    std::size_t tries;
    DriveErrorKind kind;
    std::string message;
  };
  // In these rows the kind follows the status and the sentence follows the reason. The two storage
  // reasons share a sentence but differ in kind, as one comes with 403 and the other with 400. A
  // rate limit sent as 403 is retried and still ends as Forbidden. A body that is not JSON adds
  // nothing to the sentence.
  const std::vector<Case> cases = {
      {403, error_body("insufficientFilePermissions", "no"), 1, DriveErrorKind::Forbidden,
       "This Google account may view this item but not change it"},
      {403, error_body("appNotAuthorizedToFile", "The user has not granted the app access"), 1,
       DriveErrorKind::Forbidden, "Google Drive: The user has not granted the app access"},
      {403, error_body("storageQuotaExceeded", "full"), 1, DriveErrorKind::Forbidden, "Google Drive storage is full"},
      {400, error_body("teamDriveFileLimitExceeded", "too many"), 1, DriveErrorKind::Other,
       "Google Drive storage is full"},
      {404, error_body("notFound", "File not found: x."), 1, DriveErrorKind::NotFound,
       "It is no longer in Google Drive, or this account cannot see it"},
      {404, "<html>gone</html>", 1, DriveErrorKind::NotFound,
       "It is no longer in Google Drive, or this account cannot see it"},
      {400, "<html><body>Bad Request</body></html>", 1, DriveErrorKind::Other, "Google Drive answered with error 400"},
      {403, error_body("userRateLimitExceeded", "slow down"), 5, DriveErrorKind::Forbidden, "Google Drive: slow down"},
      {429, "", 5, DriveErrorKind::Other, "Google Drive answered with error 429"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new transport has no recorded requests, so the count at the end of the loop belongs to
    // this case alone.
    transport = std::make_shared<ScriptedTransport>();
    // Five answers are queued even where one try is expected. A needless retry would then meet the
    // same refusal and be caught by the request count.
    for (int i = 0; i < 5; ++i) drive_answers.push_back(reply(c.status, c.body));
    auto file = drive()->get("f1");
    // A case with one try leaves four answers behind. They are dropped before the assertions, so
    // that the next case does not start with them.
    drive_answers.clear();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
    EXPECT_EQ(file.error().kind, c.kind);
    EXPECT_EQ(drive_requests().size(), c.tries);
  }
}

TEST_F(FrameFixture, ARefusedTokenIsRefreshedOnce) {
  // 401 then 200: one refresh, and the retry carries the new token.
  drive_answers.push_back(reply(401));
  drive_answers.push_back(reply(200, kFile));
  // One client serves both halves of the test, so the second call starts with token-2 from its
  // cache.
  auto api = drive();
  ASSERT_TRUE(api->get("f1"));
  auto sent = drive_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-2");
  // The retry after a refresh follows at once, without a back-off.
  EXPECT_TRUE(sleeps.empty());

  // Two 401 in a row: the sign-in has expired.
  drive_answers.push_back(reply(401));
  drive_answers.push_back(reply(401));
  auto refused = api->get("f1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriveErrorKind::SignInExpired);
  EXPECT_EQ(refused.error().message, "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
  // The first token, the refresh in the first call and the refresh in the second call make three.
  // The second 401 in a row does not lead to a fourth.
  EXPECT_EQ(refreshes, 3);
}

// The 401 and its refresh leave the five tries untouched: one refused request plus five answers of
// 503 make six requests, with four pauses between the last five.
TEST_F(FrameFixture, TheRefreshDoesNotCountAsATry) {
  drive_answers.push_back(reply(401));
  for (int i = 0; i < 5; ++i) drive_answers.push_back(reply(503));
  auto file = drive()->get("f1");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Google Drive answered with error 503");
  EXPECT_EQ(drive_requests().size(), 6u);
  EXPECT_EQ(sleeps.size(), 4u);
}

// A status of 200 with a body that cannot be decoded is reported as a connection failure, since
// the answer did not hold a Drive record. It is final after one request.
TEST_F(FrameFixture, AnAnswerThatIsNotTheRecordIsNotRetried) {
  drive_answers.push_back(reply(200, "<html>portal</html>"));
  auto file = drive()->get("f1");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, DriveErrorKind::Network);
  EXPECT_EQ(file.error().message, "Google Drive connection failed: error decoding response body");
  EXPECT_EQ(drive_requests().size(), 1u);

  // A value of another type is as undecodable as no JSON at all.
  drive_answers.push_back(reply(200, R"({"id":5})"));
  EXPECT_EQ(drive()->get("f1").error().message, "Google Drive connection failed: error decoding response body");
}

TEST_F(FrameFixture, AnAnswerPast16MiBIsRefusedUnread) {
  // The counter is shared with the reply and tells how many of its 100 pieces were pulled. A count
  // of 17 shows that reading stops at the limit and does not drain the body first.
  auto read = std::make_shared<int>(0);
  drive_answers.push_back(testing::spaces_reply(100, read));
  auto file = drive()->get("f1");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, DriveErrorKind::Network);
  EXPECT_EQ(file.error().message, "Google Drive connection failed: the answer is larger than 16 MiB");
  EXPECT_EQ(*read, 17);  // the piece that passes the limit is the last one read
  EXPECT_EQ(drive_requests().size(), 1u);
}

// The response reaches the caller with its status, instead of being turned into an error or tried
// again. A second try would find the queue empty and get 500.
TEST_F(FrameFixture, A308IsHandedBackAsASuccess) {
  drive_answers.push_back(reply(308, "", {{"Range", "bytes=0-9"}}));
  auto api = drive();
  auto response = api->send([] { return remote::HttpRequest{"GET", std::string(testing::kApi) + "/x", {}, {}}; }, {});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 308);
}

TEST_F(FrameFixture, TransportFailures) {
  struct Case {
    std::string text;
    std::size_t tries;
    std::string message;
  };
  // The first two texts count as an unreachable server: they are retried and replaced by a general
  // sentence. The certificate failure is final after one try and keeps its own text, with the HTTP
  // prefix exchanged for the Drive one.
  const std::vector<Case> cases = {
      {"HTTP connection failed: Couldn't connect to server (Connection refused)", 5,
       "Google Drive cannot be reached. Check the network connection"},
      {"HTTP connection failed: no answer from the server within 60 seconds", 5,
       "Google Drive cannot be reached. Check the network connection"},
      {"HTTP connection failed: SSL peer certificate or SSH remote key was not OK", 1,
       "Google Drive connection failed: SSL peer certificate or SSH remote key was not OK"},
  };
  for (const auto& c : cases) {
    transport = std::make_shared<ScriptedTransport>();
    sleeps.clear();
    // These are failed results, not replies with a status, so they take the path of a request that
    // got no HTTP answer.
    for (int i = 0; i < 5; ++i) drive_answers.push_back(fail(Error(c.text)));
    auto file = drive()->get("f1");
    drive_answers.clear();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
    EXPECT_EQ(file.error().kind, DriveErrorKind::Network);
    EXPECT_EQ(drive_requests().size(), c.tries);
    // Pauses lie between tries only: five tries have four, a single try has none.
    EXPECT_EQ(sleeps.size(), c.tries - 1);
  }
}

// Against a real client: a port where nothing listens refuses every try.
TEST(DriveFrame, ARefusedConnectionIsTriedFiveTimes) {
  const int port = testing::free_loopback_port();
  auto client = http_client();
  ASSERT_TRUE(client) << client.error().message;
  client->endpoints = Endpoints{"http://127.0.0.1:" + std::to_string(port), "http://127.0.0.1:" + std::to_string(port)};
  // A token that is still good keeps the token endpoint out of it.
  auto tokens =
      std::make_unique<auth::Tokens>(auth::ClientConfig{"client", std::nullopt}, "refresh",
                                     auth::Tokens::Cached{"good", auth::Tokens::Clock::now() + std::chrono::hours(1)});
  std::atomic<int> pauses = 0;
  // Returning at once skips the back-off time. The lambda holds a reference to the counter, which
  // is declared before the client and so outlives it.
  HttpDrive api(std::move(tokens), *client, [&](std::chrono::milliseconds, std::stop_token) {
    ++pauses;
    return true;
  });
  auto about = api.about();
  ASSERT_FALSE(about);
  EXPECT_EQ(about.error().message, "Google Drive cannot be reached. Check the network connection");
  EXPECT_EQ(about.error().kind, DriveErrorKind::Network);
  // No scripted transport counts the requests here, so four pauses stand for five tries.
  EXPECT_EQ(pauses.load(), 4);
}

TEST(DriveFrame, Helpers) {
  using Pair = std::pair<std::string, std::string>;
  // With several errors in the list, the first reason is the one reported.
  EXPECT_EQ(api_error(R"({"error":{"message":"m","errors":[{"reason":"r1"},{"reason":"r2"}]}})"), Pair("r1", "m"));
  EXPECT_EQ(api_error(R"({"error":{"errors":[{}]}})"), Pair("", ""));
  EXPECT_EQ(api_error("<html>"), Pair("", ""));
  // JSON that breaks off yields two empty strings, not the part of the message that had arrived.
  EXPECT_EQ(api_error(R"({"error":{"message":"trunc)"), Pair("", ""));

  EXPECT_TRUE(retryable(429, ""));
  EXPECT_TRUE(retryable(500, ""));
  EXPECT_TRUE(retryable(503, "whatever"));
  EXPECT_TRUE(retryable(403, "rateLimitExceeded"));
  // The reason is compared with its exact letter case, and it makes an answer retryable only
  // together with status 403.
  EXPECT_FALSE(retryable(403, "RateLimitExceeded"));
  EXPECT_FALSE(retryable(403, ""));
  EXPECT_FALSE(retryable(400, "rateLimitExceeded"));
  EXPECT_FALSE(retryable(404, ""));

  // The doubling stops at the fifth step. For n = 9 the base is still 500 << 5 = 16000, so the
  // result lies from 16000 to 16499.
  for (unsigned n : {0U, 3U, 5U, 9U}) {
    const auto d = backoff(n).count();
    const long base = 500L << std::min(n, 5U);
    EXPECT_GE(d, base);
    EXPECT_LT(d, base + 500);
  }
  EXPECT_EQ(children_query("a'b"), R"('a\'b' in parents and trashed = false)");
  // The id here is a\'b. Its backslash is doubled and its quote escaped; escaping the quote alone
  // would leave a doubled backslash followed by a quote that ends the string.
  EXPECT_EQ(children_query("a\\'b"), R"('a\\\'b' in parents and trashed = false)");
  // Spaces become plus signs, and other characters are encoded by their UTF-8 bytes, so é turns
  // into %C3%A9.
  EXPECT_EQ(form_encode({{"q", "'x' in parents"}, {"a b", "é/&="}}), "q=%27x%27+in+parents&a+b=%C3%A9%2F%26%3D");
  EXPECT_EQ(path_segment("1aB-_"), "1aB-_");
  EXPECT_EQ(path_segment("../x?y#"), "..%2Fx%3Fy%23");
  // Dots are normally left alone, as in the line above, but a segment made of just two dots has
  // them encoded.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
}

}  // namespace
}  // namespace tovrel::gdrive::api
