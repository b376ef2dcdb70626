// The interactive sign-in: the consent page's address, the loopback listener played by curl as the
// browser, and the code exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "gdrive/scripted.hpp"
#include "gdrive/sign_in.hpp"
#include "support/loopback_port.hpp"
#include "support/shell.hpp"

namespace tovrel::gdrive::auth {
namespace {

using testing::reply;
using testing::ScriptedTransport;

// Checks the texts a sign-in is built from one by one, then runs whole sign-ins over a real
// loopback socket. The opener that `run` passes to `sign_in` stores the consent address and starts
// a thread, which reads the port and state back out of that address and plays the browser with
// curl, while the scripted transport answers the code exchange. The thread fills `pages`, so a
// test joins `browser` before it looks at them and before it starts another run.
bool base64url_text(const std::string& s) {
  // The cast matters because isalnum on a negative char is undefined. A '=' is refused, so padded
  // text fails here.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

TEST(DriveSignInValues, RandomTextsAndChallenge) {
  auto verifier = random(32).value();
  auto state = random(16).value();
  // The argument counts bytes and the text has no padding: 32 bytes are 256 bits, which take 43
  // characters of 6 bits, and 16 bytes are 128 bits, which take 22.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(base64url_text(verifier) && base64url_text(state));
  EXPECT_NE(random(32).value(), verifier);
  const std::string c = challenge(verifier);
  EXPECT_EQ(c.size(), 43u);
  // Cross-checked with openssl and basenc.
  const std::string want = testing::capture("printf %s " + testing::quoted(verifier) +
                                            " | openssl dgst -sha256 -binary | basenc --base64url");
  // basenc pads the 32-byte digest to 44 characters with one '=' and ends the line, while the
  // challenge carries neither, so both are added before comparing.
  EXPECT_EQ(c + "=\n", want);
}

TEST(DriveSignInValues, ConsentAddress) {
  // A space becomes %20 here, not '+', and '-', '_' and '~' stay as they are. The colons of the
  // redirect address are escaped, which `port()` below relies on. The client secret must not show
  // up in this address.
  EXPECT_EQ(
      authorization_url(ClientConfig{"id 1.apps", "secret"}, "http://127.0.0.1:4711", "CH-_", "st~"),
      "https://accounts.google.com/o/oauth2/v2/auth?client_id=id%201.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711"
      "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive&code_challenge=CH-_"
      "&code_challenge_method=S256&state=st~&access_type=offline&prompt=consent%20select_account");
}

TEST(DriveSignInValues, CallbackParameters) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  // Both %2D and '+' are decoded, and names match by exact case. A name without '=' gives an empty
  // value, which differs from an absent name. Of two equal names the first wins, and the empty
  // pair between "&&" is skipped.
  const std::vector<Case> cases = {
      {"state=abc&code=4/0A", "code", "4/0A"},
      {"state=a%2Db+c", "state", "a-b c"},
      {"STATE=abc", "state", std::nullopt},
      {"code&state=x", "code", ""},
      {"code=&state=x", "code", ""},
      {"a=1&&a=2", "a", "1"},
      {"", "code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(callback(c.query, c.name), c.value) << c.query;
}

TEST(DriveSignInValues, Page) {
  // 181 is the byte count of the body with a one-letter title and message, so a change to the
  // markup has to change this number too.
  EXPECT_EQ(page("T", "M"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 181\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
            "<!doctype html><meta charset=utf-8><title>Tovrel</title><body style=\"font:16px system-ui;margin:15vh "
            "auto;max-width:28em;text-align:center\"><h1 style=\"font-size:20px\">T</h1><p>M</p>");
}

// A sign-in whose browser is a script of curl requests run once the consent address is known.
struct SignInFixture : ::testing::Test {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // Read when the token request arrives, so a test can replace it before a run. The Drive scope
  // sits between two others, so the check has to find it in a space-separated list.
  std::string token_body = R"({"access_token":"at","expires_in":3599,"refresh_token":"1//rt",)"
                           R"("scope":"openid https://www.googleapis.com/auth/drive email"})";
  // Set before the browser thread starts, so that thread can read it without a lock. It keeps the
  // address of the latest run for checks made afterwards.
  std::string consent;
  std::vector<std::string> pages;  // what curl printed (status, then body) for each request
  std::thread browser;

  SignInFixture() {
    transport->answer = [this](const testing::Sent&) { return reply(200, token_body); };
  }
  ~SignInFixture() override {
    // A failed ASSERT leaves a test early with the thread still running. Destroying a joinable
    // std::thread ends the process, and the thread also uses members of this fixture.
    if (browser.joinable()) browser.join();
  }
  // Gives the value still percent-encoded, or an empty string when the name is absent. The leading
  // [?&] and the '=' make the whole name match, so "code_challenge" does not find
  // "code_challenge_method".
  std::string param(const std::string& name) const {
    std::smatch m;
    std::regex re("[?&]" + name + "=([^&]*)");
    return std::regex_search(consent, m, re) ? std::string(m[1]) : std::string();
  }
  std::string port() const { return std::regex_replace(param("redirect_uri"), std::regex(".*%3A"), ""); }

  // Runs the sign-in; `visit` gets the listener's port and the state once the page is opened.
  Result<Grant> run(std::function<void(const std::string& port, const std::string& state)> visit,
                    std::stop_token cancelled = {}, SignInLimits limits = {}) {
    auto open = [&](const std::string& url) -> Result<void> {
      consent = url;
      // The thread can outlive `run`, so it takes its own copy of `visit`. The opener returns at
      // once because the listener has to answer while the browser is still making requests.
      browser = std::thread([this, visit] { visit(port(), param("state")); });
      return {};
    };
    return sign_in(testing::scripted_client(transport), ClientConfig{"cid", std::nullopt}, open, cancelled, limits);
  }
  void get(const std::string& port, const std::string& target) {
    // curl writes the -w text after the body, so an entry ends in the status and a space, and a
    // refusal with an empty body is just "404 ".
    pages.push_back(
        testing::capture("curl -s -w '%{http_code} ' -o - " + testing::quoted("http://127.0.0.1:" + port + target)));
  }
};

TEST_F(SignInFixture, StrayRequestsAreRefusedUntilTheBrowserBringsTheCode) {
  // The first four requests are another path, a wrong state, no state, and the right state without
  // a code. None of them may end the sign-in. The first limit covers the whole sign-in and the
  // second a single connection, so the silent one costs about 300 ms.
  auto grant = run(
      [this](const std::string& port, const std::string& state) {
        get(port, "/favicon.ico");
        get(port, "/?state=wrong&code=x");
        get(port, "/?code=x");
        get(port, "/?state=" + state);
        // A connection that says nothing holds the listener only for its own time limit.
        const int silent = testing::loopback_connection(std::stoi(port));
        get(port, "/?state=" + state + "&code=4%2F0Ab&scope=drive");
        ::close(silent);
      },
      {}, SignInLimits{std::chrono::seconds(300), std::chrono::milliseconds(300)});
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_EQ(grant->refresh_token, "1//rt");
  EXPECT_EQ(grant->access_token, "at");
  // The answer grants 3599 seconds, so asking for more than 3500 leaves about 99 seconds of slack
  // for a slow run.
  EXPECT_GT(grant->expiry, Tokens::Clock::now() + std::chrono::seconds(3500));
  // `sign_in` can return while curl is still finishing the last page, so `pages` is complete after
  // the join and not before.
  browser.join();
  ASSERT_EQ(pages.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pages[i], "404 ") << i;
  EXPECT_THAT(pages[4], ::testing::StartsWith("<!doctype html>"));
  EXPECT_THAT(pages[4], ::testing::HasSubstr("<h1 style=\"font-size:20px\">Signed in to Google Drive</h1>"));
  EXPECT_THAT(pages[4], ::testing::EndsWith("</p>200 "));

  // The exchange proves the verifier behind the challenge of the consent page.
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  std::smatch m;
  // The code 4%2F0Ab is decoded from the callback and encoded again for the form. The body ends at
  // client_id because this client has no secret.
  ASSERT_TRUE(std::regex_match(sent[0].body, m,
                               std::regex("grant_type=authorization_code&code=4%2F0Ab&code_verifier=([A-Za-z0-9_-]{43})"
                                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                          port() + "&client_id=cid")))
      << sent[0].body;
  EXPECT_EQ(challenge(std::string(m[1])), param("code_challenge"));
  EXPECT_EQ(param("code_challenge_method"), "S256");
}

TEST_F(SignInFixture, TheUserRefusesAccess) {
  auto grant = run(
      [this](const std::string& port, const std::string& state) { get(port, "/?error=access_denied&state=" + state); });
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().message, "Google Drive access was not granted");
  browser.join();
  EXPECT_THAT(pages.at(0), ::testing::HasSubstr("<h1 style=\"font-size:20px\">Sign-in cancelled</h1><p>Tovrel was not "
                                                "given access to Google Drive. You can close this tab.</p>200 "));
  // A refusal brings no code, so nothing may be sent to the token endpoint.
  EXPECT_TRUE(transport->sent().empty());
}

TEST_F(SignInFixture, CancelledOrTimedOut) {
  std::stop_source cancel;
  // The stop comes from another thread after the consent address was handed out, and no request
  // ever reaches the listener.
  auto cancelled = run([&](const std::string&, const std::string&) { cancel.request_stop(); }, cancel.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Sign-in cancelled");
  // The join has to come before the next run, since assigning to a joinable std::thread ends the
  // process. The port check also belongs before it, because the next run overwrites `consent`.
  browser.join();
  // The listener is gone with the sign-in.
  EXPECT_FALSE(testing::loopback_accepts(std::stoi(port())));

  auto late = run([](const std::string&, const std::string&) {}, {}, SignInLimits{std::chrono::milliseconds(200)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Sign-in timed out. Try again and finish in the browser");
}

TEST_F(SignInFixture, TheAnswerMustGrantDriveAndALastingSignIn) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The scope must match as a whole: ".../auth/drive.file" begins with the wanted scope and is
  // still not enough. The last row comes with status 200, so the error in the body decides.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","scope":"https://www.googleapis.com/auth/drive.file"})",
       "Tovrel needs permission to see and manage your Google Drive files. Sign in again and allow it"},
      {R"({"access_token":"a","scope":"https://www.googleapis.com/auth/drive"})",
       "Google did not return a lasting sign-in. Try again"},
      {R"({"error":"invalid_grant"})",
       "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"},
  };
  for (const auto& c : cases) {
    token_body = c.body;
    auto grant =
        run([this](const std::string& port, const std::string& state) { get(port, "/?code=c&state=" + state); });
    browser.join();
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error().message, c.message);
  }
  // An empty refresh token is present and therefore accepted; it is the missing field that is
  // refused above.
  token_body = R"({"access_token":"a","refresh_token":"","scope":"https://www.googleapis.com/auth/drive"})";
  auto empty = run([this](const std::string& port, const std::string& state) { get(port, "/?code=c&state=" + state); });
  browser.join();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->refresh_token, "");
}

TEST_F(SignInFixture, ABrowserThatCannotBeOpenedEndsIt) {
  // Calls `sign_in` directly because the opener inside `run` always succeeds. The opener's error
  // has to come back word for word.
  auto grant = sign_in(testing::scripted_client(transport), ClientConfig{"cid", std::nullopt},
                       [](const std::string&) -> Result<void> {
                         return fail(Error("Cannot open the browser to sign in: No such file or directory"));
                       },
                       {});
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().message, "Cannot open the browser to sign in: No such file or directory");
}

}  // namespace
}  // namespace tovrel::gdrive::auth
