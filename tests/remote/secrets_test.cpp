// The password store against a real gnome-keyring on a session bus of the test's own, cross-checked
// with secret-tool; and the steps the saved-server kinds share.
#include "remote/secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/fake_secrets.hpp"
#include "support/keyring.hpp"

namespace tovrel::secrets_test {
namespace {

using secrets::StoreError;

constexpr const char* kService = "Tovrel FTP";

// All tests of this fixture share one keyring and the process-wide store, so nothing resets the
// entries between them. They stay apart only through account().
class SystemStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = &testing::Keyring::get(); }
  // Every test uses accounts of its own, so that tests of one process never meet.
  std::string account(const std::string& name) const {
    // Gives for example "ftp:ConcurrentCallsAllLand-3". The running test's name is part of it, so
    // two tests may use the same short name.
    return "ftp:" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
  }
  // Set when a test's fixture object is made, which is after SetUpTestSuite, so Keyring::get() has
  // already run when this fixture asks for the store.
  secrets::SecretStore& store = secrets::system_store();
  static testing::Keyring* keyring_;
};
testing::Keyring* SystemStoreTest::keyring_ = nullptr;

TEST_F(SystemStoreTest, AnAccountWithoutSecretReadsAsNoneAndRemovesCleanly) {
  auto read = store.read(kService, account("never"));
  ASSERT_TRUE(read) << read.error().text;
  // A missing entry is a successful read of an empty optional, not an error; callers have to check
  // both levels. Removing what is not there succeeds too.
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(store.remove(kService, account("never")));
}

TEST_F(SystemStoreTest, WritesReplaceAndRemoveAsSecretToolSees) {
  const std::string a = account("a");
  // Quotes, backslashes and characters beyond ASCII must come back byte for byte, as a saved
  // server's JSON holds them.
  const std::string first = R"({"connection":{"host":"ftp.example.org"},"password":"p\"ä€\\n"})";
  ASSERT_TRUE(store.write(kService, a, first));
  EXPECT_EQ(keyring_->lookup(kService, a), first);
  // A second write to the same account must replace the entry rather than add one beside it.
  ASSERT_TRUE(store.write(kService, a, "second"));
  EXPECT_EQ(keyring_->lookup(kService, a), "second");
  EXPECT_EQ(store.read(kService, a).value(), "second");
  // The same account under another service is another entry.
  EXPECT_FALSE(store.read("Tovrel WebDAV", a).value().has_value());

  ASSERT_TRUE(store.remove(kService, a));
  EXPECT_EQ(keyring_->lookup(kService, a), std::nullopt);
  EXPECT_FALSE(store.read(kService, a).value().has_value());
}

TEST_F(SystemStoreTest, ReadsWhatAnotherClientStoredAndCachesNothing) {
  const std::string a = account("outside");
  ASSERT_TRUE(keyring_->store(kService, a, "from secret-tool"));
  EXPECT_EQ(store.read(kService, a).value(), "from secret-tool");
  // Removed behind the store's back: a value remembered from the read above would still be
  // returned below.
  keyring_->clear(kService, a);
  EXPECT_FALSE(store.read(kService, a).value().has_value());
}

TEST_F(SystemStoreTest, ConcurrentCallsAllLand) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied, since the loop goes on changing it while the thread runs. Failures are
    // only counted here and asserted after the join, on the test's own thread.
    threads.emplace_back([&, i] {
      const std::string a = account(std::to_string(i));
      if (!store.write(kService, a, "secret " + std::to_string(i))) ++failures;
      auto read = store.read(kService, a);
      // Compares an optional with a text, so an entry that is missing counts as a failure just
      // like a wrong one.
      if (!read || *read != "secret " + std::to_string(i)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(keyring_->lookup(kService, account(std::to_string(i))), "secret " + std::to_string(i));
}

// A process whose first store call finds no Secret Service: every call of that process is Unavailable
// with the client's text. Run in a fresh process of its own, since the client is set up once.
TEST(SystemStoreSetup, AFailedSetupMakesEveryLaterCallUnavailable) {
  // This style starts the test program anew for the child instead of going on from a plain fork,
  // so a store already set up by earlier tests is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit code gets back to the parent, so the child folds its checks into one result and
  // exits with 0 when all of them hold.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovrel-no-bus", 1);
        auto& store = secrets::system_store();
        auto read = store.read(kService, "ftp:x");
        auto written = store.write(kService, "ftp:x", "s");
        auto removed = store.remove(kService, "ftp:x");
        bool all = !read && !written && !removed && read.error().kind == StoreError::Kind::Unavailable &&
                   written.error().kind == StoreError::Kind::Unavailable &&
                   removed.error().kind == StoreError::Kind::Unavailable && !read.error().text.empty() &&
                   read.error().text == removed.error().text;
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SecretsBlocking, AnAbandonedJobStillRunsToItsEnd) {
  // Keeps the job waiting until count_down(), so the stop after 50 ms is sure to find it
  // unfinished.
  std::latch go(1);
  // Shared with the job by value, because the job goes on after blocking() has returned. The latch
  // is captured by reference, so the test has to see the job finish before it ends.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  // Returns on the stop although the job still waits at the latch: the caller is let go, the work
  // is not undone.
  auto answer = secrets::blocking(
      [&go, done]() -> secrets::StoreResult<void> {
        go.wait();
        done->store(true);
        return {};
      },
      stop.get_token());
  stopper.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, StoreError::Kind::Other);
  EXPECT_EQ(answer.error().text, "cancelled");
  go.count_down();
  // Waits up to 500 times 10 ms, about 5 s, and leaves early once the job is through.
  for (int i = 0; i < 500 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done->load());

  // An exception in the job becomes an ordinary error, and its own text "boom" is not passed on.
  auto thrown = secrets::blocking([]() -> secrets::StoreResult<void> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, StoreError::Kind::Other);
  EXPECT_EQ(thrown.error().text, "background task failed");
}

TEST(SecretsMessage, EachKindHasItsSentence) {
  const std::string first = "FTP: the system password store is unavailable";
  const std::string second = "FTP: cannot remove credentials from the system password store";
  // Unavailable takes the first sentence and failed the second, each followed by the detail; other
  // stands alone without either.
  EXPECT_EQ(StoreError::message(StoreError::unavailable("no bus"), first, second), first + ": no bus");
  EXPECT_EQ(StoreError::message(StoreError::failed("locked"), first, second), second + ": locked");
  EXPECT_EQ(StoreError::message(StoreError::other("background task failed"), first, second), "background task failed");
}

TEST(SecretsTarget, OnlyThePrefixAnd64LowercaseHexDigitsPass) {
  const std::string digits(64, 'a');
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string target;
    // The refused rows each break one rule: 63 digits, 65 digits, a capital A, a prefix in
    // capitals, another kind's prefix, a letter beyond f, and nothing at all.
    bool ok;
  } cases[] = {
      {"ftp:" + hex, true},
      {"ftp:" + digits, true},
      {"ftp:" + hex.substr(1), false},
      {"ftp:" + hex + "0", false},
      {"ftp:" + hex.substr(0, 63) + "A", false},
      {"FTP:" + hex, false},
      {"webdav:" + hex, false},
      {"ftp:" + hex.substr(0, 63) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = secrets::check_target(c.target, "ftp:", "FTP");
    EXPECT_EQ(checked.has_value(), c.ok) << c.target;
    if (!checked) {
      // The message is the same for every refusal and does not repeat the identifier.
      EXPECT_EQ(checked.error().message, "FTP: invalid connection identifier");
    }
  }
  // Prefix and display name are separate arguments, so each kind of server brings its own.
  EXPECT_EQ(secrets::check_target("s3:" + hex, "s3:", "S3").has_value(), true);
  EXPECT_EQ(secrets::check_target("s3:x", "s3:", "S3").error().message, "S3: invalid connection identifier");
}

TEST(SecretsCompact, WritesMembersInOrderWithStandardEscapes) {
  secrets::Compact w;
  w.open_object().key("a").string("q\"b\\/\n\t\b\f\r\x01\x1f\x7f é").key("n").number(21);
  // The writer sets the commas itself, and raw() puts its text in as it is, so the caller must
  // pass valid JSON there.
  w.key("list").open_array().string("x").number(0).close_array().key("raw").raw("{\"k\":1}").close_object();
  EXPECT_EQ(w.text(),
            "{\"a\":\"q\\\"b\\\\/\\n\\t\\b\\f\\r\\u0001\\u001f\x7f é\",\"n\":21,\"list\":[\"x\",0],"
            "\"raw\":{\"k\":1}}");
  // What a standard reader makes of it is the same text again.
  EXPECT_EQ(Json::parse(w.text())["a"], "q\"b\\/\n\t\b\f\r\x01\x1f\x7f é");
  // The prefix followed by the SHA-256 of the text in lowercase hex, which is the 64-digit shape
  // check_target() accepts.
  EXPECT_EQ(secrets::target_of("ftp:", "abc"), "ftp:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SecretsDocument, ReadsObjectsAndArraysAndRefusesTheRest) {
  // The order matters twice: an array document is read by position in this order, and members()
  // returns the values in it, so values[1] is the password.
  const std::vector<std::string_view> fields = {"connection", "password"};
  struct Case {
    std::string doc;
    std::optional<std::string> password;  // none: refused
  } cases[] = {
      {R"({"connection":{},"password":"p"})", "p"},
      {R"(  {"extra":1,"password":"p","connection":{}}  )", "p"},
      {R"([{},"p"])", "p"},
      {"\n[ {} , \"p\" ]\t", "p"},
      {R"({"connection":{},"password":"p"} x)", std::nullopt},
      {R"({"connection":{},"password":"p"}{})", std::nullopt},
      {R"({"connection":{}})", std::nullopt},
      {R"({"connection":{},"password":"p","password":"q"})", std::nullopt},
      {R"([{},"p","more"])", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A lambda of its own, because TRY returns from the enclosing function on failure and would
    // otherwise leave the test.
    auto read = [&]() -> Result<std::string> {
      auto doc = TRY(secrets::parse_document(c.doc));
      auto values = TRY(secrets::members(doc, doc.value, fields));
      return values[1]->get<std::string>();
    }();
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.password) << c.doc;
  }
}

TEST(SecretsSaveSaved, TellsEachStoreErrorWithTheKindsName) {
  testing::FakeSecretStore store;
  EXPECT_TRUE(secrets::save_saved(store, "Tovrel S3", "S3", "s3:x", "{}"));
  EXPECT_EQ(store.get("Tovrel S3", "s3:x"), "{}");
  // Set only after a plain save has worked; from here on each save reports the error set last.
  store.write_error = StoreError::unavailable("no bus");
  EXPECT_EQ(secrets::save_saved(store, "Tovrel S3", "S3", "s3:x", "{}").error().message,
            "S3: the system password store is unavailable: no bus");
  store.write_error = StoreError::failed("locked");
  EXPECT_EQ(secrets::save_saved(store, "Tovrel FTP", "FTP", "ftp:x", "{}").error().message,
            "FTP: cannot save credentials in the system password store: locked");
  // An error of this kind reaches the user as it is, without the name of the server kind in front.
  store.write_error = StoreError::other("background task failed");
  EXPECT_EQ(secrets::save_saved(store, "Tovrel FTP", "FTP", "ftp:x", "{}").error().message, "background task failed");
}

}  // namespace
}  // namespace tovrel::secrets_test
