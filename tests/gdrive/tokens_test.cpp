// The OAuth client from the environment, the token endpoint exchange, the token holder of a session and
// the stored sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "gdrive/auth.hpp"
#include "gdrive/env_value.hpp"
#include "gdrive/scripted.hpp"
#include "support/fake_secrets.hpp"

namespace tovrel::gdrive::auth {
namespace {

using testing::reply;
using testing::ScriptedTransport;

// Follows Drive access from its sources to its use: the client id and secret from the environment,
// the form posted to the token endpoint and the reading of its answer, the `Tokens` holder that
// caches and refreshes an access token, and the refresh token read from the secret store. The
// endpoint is a scripted transport, so the exact form can be compared. The holder's fixture
// numbers its tokens by refresh, so the text a caller gets back shows whether it came from the
// cache and, if not, which refresh made it.
TEST(DriveClientConfig, ComesFromTheEnvironmentAsItStands) {
  struct Case {
    const char* id;
    const char* secret;
    std::optional<std::string> want_id;
    std::optional<std::string> want_secret;
  };
  // The id decides whether there is a configuration at all: unset, blank (Unicode spaces included)
  // or invalid UTF-8 gives none, whatever the secret is. A blank secret is merely dropped. Values
  // that are not blank keep their outer spaces, as " id.apps" shows.
  const std::vector<Case> cases = {
      {nullptr, "s", std::nullopt, std::nullopt},
      {"", "s", std::nullopt, std::nullopt},
      {"  \t", "s", std::nullopt, std::nullopt},
      {"\xE2\x80\x83", nullptr, std::nullopt, std::nullopt},  // EM SPACE alone
      {"\xFF"
       "abc",
       nullptr, std::nullopt, std::nullopt},  // not UTF-8
      {" id.apps", nullptr, " id.apps", std::nullopt},
      {"id", "", "id", std::nullopt},
      {"id", "   ", "id", std::nullopt},
      {"id", " secret ", "id", " secret "},
  };
  for (const auto& c : cases) {
    testing::EnvValue id("TOVREL_GOOGLE_CLIENT_ID", c.id);
    testing::EnvValue secret("TOVREL_GOOGLE_CLIENT_SECRET", c.secret);
    auto config = client_config();
    // An unset id is a null pointer, which must not be streamed as text.
    EXPECT_EQ(config.has_value(), c.want_id.has_value()) << (c.id ? c.id : "(unset)");
    // Leaves the round when either side is empty, since the lines below dereference both; a
    // mismatch has already been reported above.
    if (!config || !c.want_id) continue;
    EXPECT_EQ(config->id, *c.want_id);
    EXPECT_EQ(config->secret, c.want_secret);
  }
}

TEST(DriveTokenRequest, SendsTheCallersPairsThenTheClient) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->answer = [](const testing::Sent&) { return testing::token_answer("t"); };
  const auto client = testing::scripted_client(transport);
  const api::Pairs form = {{"grant_type", "refresh_token"}, {"refresh_token", "1//r t"}};
  ASSERT_TRUE(token_request(client, ClientConfig{" id", std::nullopt}, form));
  ASSERT_TRUE(token_request(client, ClientConfig{"id", "sec&ret"}, form));
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "http://oauth.test/token");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("Authorization"), "<none>");
  // This is form encoding, so a space becomes '+', unlike the %20 of the consent address. The id
  // keeps its leading space, and without a secret the client_secret pair is left out altogether.
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=1%2F%2Fr+t&client_id=+id");
  EXPECT_EQ(sent[1].body, "grant_type=refresh_token&refresh_token=1%2F%2Fr+t&client_id=id&client_secret=sec%26ret");
}

TEST(DriveTokenRequest, AnswersAndRefusals) {
  struct Case {
    // A lambda without captures converts to this pointer. The table is copied from an initializer
    // list, so it holds a way to make the answer, and the response with its body is built when the
    // request comes.
    Result<remote::HttpResponse> (*answer)();
    // Not compared for a success, where the row just needs some value.
    api::DriveErrorKind kind;
    std::string message;  // empty: a success
  };
  const std::string expired = "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server";
  // The body counts for more than the status: invalid_grant means an expired sign-in with 400 and
  // with 200 alike. The description is preferred to the error code, and an empty description falls
  // back to the code. An empty access token or a negative lifetime is an unexpected answer. A
  // transport failure becomes a Network error and loses its "HTTP connection failed: " prefix. The
  // last row offers 100 MiB against a limit of 16.
  const std::vector<Case> cases = {
      {[] { return reply(200, R"({"access_token":"a","expires_in":3599,"scope":"s","x":[1]})"); },
       api::DriveErrorKind::Other, ""},
      {[] { return reply(400, R"({"error":"invalid_grant","error_description":"Token has been revoked."})"); },
       api::DriveErrorKind::SignInExpired, expired},
      {[] { return reply(200, R"({"error":"invalid_grant"})"); }, api::DriveErrorKind::SignInExpired, expired},
      {[] { return reply(401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})"); },
       api::DriveErrorKind::Other, "Google sign-in failed: The OAuth client was not found."},
      {[] { return reply(400, R"({"error":"invalid_request","error_description":""})"); }, api::DriveErrorKind::Other,
       "Google sign-in failed: invalid_request"},
      {[] { return reply(200, "<html>"); }, api::DriveErrorKind::Other, "Google sign-in failed: unexpected answer"},
      {[] { return reply(200, R"({"access_token":"","error":""})"); }, api::DriveErrorKind::Other,
       "Google sign-in failed: unexpected answer"},
      // An unreadable answer counts as empty, even when it names an error.
      {[] { return reply(400, R"({"error":"invalid_grant","error":"invalid_grant"})"); }, api::DriveErrorKind::Other,
       "Google sign-in failed: unexpected answer"},
      {[] { return reply(200, R"({"access_token":"a","expires_in":-1})"); }, api::DriveErrorKind::Other,
       "Google sign-in failed: unexpected answer"},
      {[] { return reply(200, R"({"access_token":null})"); }, api::DriveErrorKind::Other,
       "Google sign-in failed: unexpected answer"},
      {[] { return Result<remote::HttpResponse>(fail(Error("HTTP connection failed: Couldn't resolve host name"))); },
       api::DriveErrorKind::Network, "Google sign-in cannot be reached: Couldn't resolve host name"},
      // An answer past 16 MiB is not read to its end.
      {[] { return testing::spaces_reply(100, std::make_shared<int>(0)); }, api::DriveErrorKind::Network,
       "Google sign-in cannot be reached: the answer is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->answer = [&](const testing::Sent&) { return c.answer(); };
    auto answer = token_request(testing::scripted_client(transport), ClientConfig{"id", std::nullopt}, {});
    if (c.message.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->access_token, "a");
      EXPECT_EQ(answer->expires_in, 3599u);
      EXPECT_EQ(answer->scope, "s");
      continue;
    }
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(answer.error().kind, c.kind) << c.message;
  }
}

TEST(DriveTokenRequest, ReadsTheTokenAnswer) {
  // A null refresh token counts as absent, and a missing lifetime reads as 0, which makes the
  // token due for refresh at once.
  auto full = parse_token_response(R"({"access_token":"a","refresh_token":null,"scope":"x y"})");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->refresh_token);
  EXPECT_EQ(full->expires_in, 0u);
  // Repeating an unknown key does no harm, while the repeated "error" key in the table above makes
  // the answer unreadable. The empty refresh token is kept apart from an absent one.
  auto refresh = parse_token_response(R"({"refresh_token":"","other":1,"other":2})");
  ASSERT_TRUE(refresh) << refresh.error().message;
  EXPECT_EQ(refresh->refresh_token, std::optional<std::string>(""));
  // Null is allowed for the refresh token but not for the scope. The lifetime has to be a whole
  // number, so text and fractions are refused, and the top level has to be an object.
  EXPECT_FALSE(parse_token_response(R"({"scope":null})"));
  EXPECT_FALSE(parse_token_response(R"({"expires_in":"3600"})"));
  EXPECT_FALSE(parse_token_response(R"({"expires_in":1.5})"));
  EXPECT_FALSE(parse_token_response(R"([])"));
}

struct TokensFixture : ::testing::Test {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // A plain int counted inside the transport's answer. That holds up with several threads because
  // the holder runs one refresh at a time.
  int refreshes = 0;
  // When empty, the answer carries no "expires_in" field at all.
  std::optional<int> expires_in = 3600;
  TokensFixture() {
    transport->answer = [this](const testing::Sent&) {
      ++refreshes;
      std::string body = R"({"access_token":"fresh-)" + std::to_string(refreshes) + R"(")";
      if (expires_in) body += R"(,"expires_in":)" + std::to_string(*expires_in);
      // The answers offer a different refresh token, so a holder that adopted it would be caught
      // by the body of its next request.
      return reply(200, body + R"(,"refresh_token":"other"})");
    };
  }
  api::Client client() { return testing::scripted_client(transport); }
  // The time left is counted from this call, so a little of it is gone by the time `access` looks
  // at it.
  static Tokens::Cached cached(std::chrono::seconds left) { return {"cached", Tokens::Clock::now() + left}; }
};

TEST_F(TokensFixture, ATokenIsUsedWhileMoreThanAMinuteIsLeft) {
  // With 61 seconds the test has about one second to reach `access` before the token falls to the
  // one-minute mark.
  Tokens lasting(ClientConfig{"id", std::nullopt}, "r", cached(std::chrono::seconds(61)));
  EXPECT_EQ(lasting.access(client()).value(), "cached");
  EXPECT_EQ(refreshes, 0);

  // At most 60 seconds are left when this is checked, and exactly 60 is already too few, so the
  // outcome does not depend on timing.
  Tokens ending(ClientConfig{"id", std::nullopt}, "r", cached(std::chrono::seconds(60)));
  EXPECT_EQ(ending.access(client()).value(), "fresh-1");
  EXPECT_EQ(ending.access(client()).value(), "fresh-1");  // now cached for an hour
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(transport->sent()[0].body, "grant_type=refresh_token&refresh_token=r&client_id=id");
}

TEST_F(TokensFixture, AnAnswerWithoutALifetimeIsRefreshedEveryTime) {
  // A missing lifetime reads as 0, so the token expires the moment it arrives and the next access
  // has to fetch another.
  expires_in.reset();
  Tokens tokens(ClientConfig{"id", std::nullopt}, "r");
  EXPECT_EQ(tokens.access(client()).value(), "fresh-1");
  EXPECT_EQ(tokens.access(client()).value(), "fresh-2");
  // The refresh token in the answers is ignored: every refresh presents the first one.
  for (const auto& s : transport->sent()) EXPECT_THAT(s.body, ::testing::HasSubstr("refresh_token=r&"));
}

TEST_F(TokensFixture, AHugeLifetimeIsTheLastInstant) {
  expires_in = std::numeric_limits<int>::max();
  // Adding this many seconds would overflow the clock's count, and a wrapped sum could lie in the
  // past and force a refresh on each access. The result stops at the last instant instead.
  EXPECT_EQ(expiry_after(Tokens::Clock::now(), UINT64_MAX), Tokens::Clock::time_point::max());
  Tokens tokens(ClientConfig{"id", std::nullopt}, "r");
  EXPECT_EQ(tokens.access(client()).value(), "fresh-1");
  EXPECT_EQ(tokens.access(client()).value(), "fresh-1");
}

TEST_F(TokensFixture, ExpireForgetsOnlyTheCachedToken) {
  Tokens tokens(ClientConfig{"id", std::nullopt}, "r", cached(std::chrono::hours(1)));
  // The caller names the token it found refused. If another caller has replaced that token
  // meanwhile, the newer one must survive, so a text that does not match changes nothing.
  tokens.expire("another");
  EXPECT_EQ(tokens.access(client()).value(), "cached");
  tokens.expire("cached");
  EXPECT_EQ(tokens.access(client()).value(), "fresh-1");
}

TEST_F(TokensFixture, ARefusedRefreshLeavesTheCacheAsItWas) {
  transport->answer = [this](const testing::Sent&) {
    ++refreshes;
    return reply(400, R"({"error":"invalid_grant"})");
  };
  // Thirty seconds is inside the one-minute margin, so a refresh is due. When it is refused, the
  // caller gets the error and not the old token, although that one has time left.
  Tokens tokens(ClientConfig{"id", std::nullopt}, "r", cached(std::chrono::seconds(30)));
  for (int i = 0; i < 2; ++i) {
    auto token = tokens.access(client());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind, api::DriveErrorKind::SignInExpired);
  }
  EXPECT_EQ(refreshes, 2);  // each access tries again
}

TEST_F(TokensFixture, ConcurrentCallersShareOneRefresh) {
  // Counts the requests being answered at the same moment. The 50 ms sleep holds the first refresh
  // open long enough for the other callers to arrive, so an overlap would show as 2.
  std::atomic<int> inside = 0;
  transport->answer = [&](const testing::Sent&) {
    ++refreshes;
    EXPECT_EQ(++inside, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    return testing::token_answer("shared");
  };
  Tokens tokens(ClientConfig{"id", std::nullopt}, "r");
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_EQ(tokens.access(client()).value(), "shared"); });
  // Destroying a jthread joins it, so the callers are done before `refreshes` is read and before
  // the objects they refer to go away.
  callers.clear();
  EXPECT_EQ(refreshes, 1);
}

TEST(DriveStoredSignIn, ReadsTheRefreshToken) {
  testing::FakeSecretStore store;
  ASSERT_TRUE(store.write("Tovrel Google Drive", "ann@example.com", "1//refresh", {}));
  EXPECT_EQ(load_refresh_token(store, "ann@example.com").value(), std::optional<std::string>("1//refresh"));
  // An account with no entry is a success without a value; errors are kept for a store that cannot
  // be read.
  EXPECT_EQ(load_refresh_token(store, "bob@example.com").value(), std::nullopt);

  struct Case {
    secrets::StoreError error;
    std::string message;
  };
  // The first two kinds of error get a sentence in front of their detail, while the third passes
  // through as it stands.
  for (const auto& c :
       {Case{secrets::StoreError::unavailable("no D-Bus"), "The system password store is not available: no D-Bus"},
        Case{secrets::StoreError::failed("locked"),
             "Cannot read the Google sign-in from the system password store: locked"},
        Case{secrets::StoreError::other("cancelled"), "cancelled"}}) {
    // The entry for this account is still in the store, so the failure comes from the read error
    // alone.
    store.read_error = c.error;
    auto read = load_refresh_token(store, "ann@example.com");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace tovrel::gdrive::auth
