// The connection form's saved-S3 commands through the dispatcher, against a real keyring on a session
// bus of this test's own, cross-checked with secret-tool.
#include <gtest/gtest.h>

#include "router/memory_fs.hpp"
#include "router/vfs_router.hpp"
#include "s3/auth.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"

namespace tovrel::s3_commands_test {
namespace {

constexpr const char* kNotSaved =
    "S3: saved credentials are unavailable. Unlock the system password store or enter credentials in Edit Server";

class SavedS3CommandsTest : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() { keyring_ = &testing::Keyring::get(); }

  // A form of a connection that only this test uses.
  Json form(const std::string& bucket, const std::string& endpoint = "http://127.0.0.1:4569") const {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return Json{{"endpoint", endpoint},
                {"bucket", bucket},
                {"region", "us-east-1"},
                {"prefix", "/photos/"},
                {"access_key", "AK-" + test}};
  }
  std::string target_of(const Json& f) const {
    auto input = s3::auth::read_input(f).value();
    return s3::auth::credentials(input, "", "").value().connection.target;
  }
  // Puts a live S3 session under the target id, as a connect would.
  void connect(const std::string& target) {
    backend->router->pools.s3.insert(target.substr(3), std::make_shared<testing::TestS3>("http://h/", "b", ""));
  }
  bool pooled(const std::string& target) const { return backend->router->pools.s3.get(target.substr(3)) != nullptr; }
  std::optional<Json> stored(const std::string& target) const {
    auto text = keyring_->lookup("Tovrel S3", target);
    if (!text) return std::nullopt;
    return Json::parse(*text);
  }
  void expect_failure(const commands::Reply& r, const std::string& kind, const std::string& message) {
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["kind"], kind);
    EXPECT_EQ(r.value["service"], "s3");
    EXPECT_EQ(r.value["message"], message);
  }

  static testing::Keyring* keyring_;
};
testing::Keyring* SavedS3CommandsTest::keyring_ = nullptr;

TEST_F(SavedS3CommandsTest, SaveStoresTheSecretsDropsTheSessionAndDetailsGiveThemBack) {
  Json saved = ok("s3_save", {{"connection", form(" my-bucket ", "HTTP://127.0.0.1:4569///")},
                              {"secretKey", "se\"cret"},
                              {"sessionToken", "tok"}});
  const std::string target = saved["target"];
  EXPECT_EQ(testing::keys(saved),
            (std::vector<std::string>{"target", "endpoint", "bucket", "region", "prefix", "access_key", "temporary"}));
  EXPECT_EQ(saved["endpoint"], "http://127.0.0.1:4569/");
  EXPECT_EQ(saved["bucket"], "my-bucket");
  EXPECT_EQ(saved["prefix"], "photos/");
  EXPECT_EQ(saved["temporary"], true);
  EXPECT_EQ(saved.dump().find("se\\\"cret"), std::string::npos);
  EXPECT_EQ(saved.dump().find("tok\""), std::string::npos);

  // The document in the keyring, as secret-tool reads it.
  auto document = stored(target);
  ASSERT_TRUE(document);
  EXPECT_EQ(testing::keys(*document), (std::vector<std::string>{"connection", "secret_key", "session_token"}));
  EXPECT_EQ((*document)["connection"], saved);
  EXPECT_EQ((*document)["secret_key"], "se\"cret");
  EXPECT_EQ((*document)["session_token"], "tok");

  EXPECT_EQ(ok("s3_details", {{"target", target}}), saved);

  // The form as an array, without secrets: the saved ones are kept, and the live session is dropped.
  connect(target);
  Json f = form("my-bucket", "http://127.0.0.1:4569");
  Json as_array = Json::array({f["endpoint"], f["bucket"], f["region"], f["prefix"], f["access_key"]});
  EXPECT_EQ(ok("s3_save", {{"connection", as_array}}), saved);
  EXPECT_FALSE(pooled(target));
  EXPECT_EQ((*stored(target))["secret_key"], "se\"cret");

  // A new secret key and no token: the same connection, no longer temporary.
  Json changed = ok("s3_save", {{"connection", f}, {"secretKey", "new"}, {"sessionToken", ""}});
  EXPECT_EQ(changed["target"], target);
  EXPECT_EQ(changed["temporary"], false);
  EXPECT_EQ((*stored(target))["secret_key"], "new");
}

TEST_F(SavedS3CommandsTest, AnEditedConnectionWithoutBothSecretsStoresNothing) {
  Json one = form("bucket-one");
  Json two = form("bucket-two");
  ok("s3_save", {{"connection", one}, {"secretKey", "sk"}, {"sessionToken", ""}});
  expect_failure(call("s3_save", {{"connection", two}, {"secretKey", "sk"}}), "authentication", kNotSaved);
  EXPECT_EQ(stored(target_of(two)), std::nullopt);
  EXPECT_TRUE(stored(target_of(one)));
  // An empty secret key is a value: refused even though one is saved.
  expect_failure(call("s3_save", {{"connection", one}, {"secretKey", ""}}), "address", "S3: enter a secret access key");
  EXPECT_EQ((*stored(target_of(one)))["secret_key"], "sk");
  // Both given: a new connection beside the old one.
  EXPECT_EQ(ok("s3_save", {{"connection", two}, {"secretKey", "sk2"}, {"sessionToken", ""}})["target"], target_of(two));
  EXPECT_TRUE(stored(target_of(one)));
}

TEST_F(SavedS3CommandsTest, DetailsCheckWhatTheKeyringHolds) {
  expect_failure(call("s3_details", {{"target", "s3:" + std::string(64, 'A')}}), "address",
                 "S3: invalid connection identifier");
  expect_failure(call("s3_details", {{"target", "s3:" + std::string(64, 'e')}}), "authentication", kNotSaved);

  // A document written with secret-tool, as an array, is read; one whose bucket was edited no longer
  // matches its id.
  Json f = form("edited-bucket");
  const std::string target = target_of(f);
  const std::string fields = "\"http://127.0.0.1:4569/\",\"edited-bucket\",\"us-east-1\",\"photos/\",\"" +
                             f["access_key"].get<std::string>() + "\"";
  ASSERT_TRUE(keyring_->store("Tovrel S3", target, "[[\"x\"," + fields + ",false],\"sk\",\"\"]"));
  EXPECT_EQ(ok("s3_details", {{"target", target}})["bucket"], "edited-bucket");
  std::string edited = fields;
  edited.replace(edited.find("edited-bucket"), 13, "edited-bucke2");
  ASSERT_TRUE(keyring_->store("Tovrel S3", target, "[[\"x\"," + edited + ",false],\"sk\",\"\"]"));
  expect_failure(call("s3_details", {{"target", target}}), "address",
                 "S3: saved connection does not match its identifier");
  ASSERT_TRUE(keyring_->store("Tovrel S3", target, "{}"));
  expect_failure(call("s3_details", {{"target", target}}), "address", "S3: invalid saved connection");
  keyring_->clear("Tovrel S3", target);

  // A form the reader refuses is the command layer's argument error, not a Failure.
  Json no_prefix = f;
  no_prefix.erase("prefix");
  auto r = call("s3_save", {{"connection", no_prefix}, {"secretKey", "x"}, {"sessionToken", ""}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `connection` for command `s3_save`: missing field `prefix`");
}

TEST_F(SavedS3CommandsTest, ForgetRemovesTheSecretAndDisconnects) {
  Json saved = ok("s3_save", {{"connection", form("gone-bucket")}, {"secretKey", "sk"}, {"sessionToken", ""}});
  const std::string target = saved["target"];
  connect(target);
  EXPECT_TRUE(ok("s3_forget", {{"target", target}}).is_null());
  EXPECT_EQ(keyring_->lookup("Tovrel S3", target), std::nullopt);
  EXPECT_FALSE(pooled(target));
  expect_failure(call("s3_details", {{"target", target}}), "authentication", kNotSaved);

  // A target with no secret: still a success, and still disconnected.
  connect(target);
  EXPECT_TRUE(ok("s3_forget", {{"target", target}}).is_null());
  EXPECT_FALSE(pooled(target));
  // A malformed target is a plain failure, and the live session stays.
  connect(target);
  EXPECT_EQ(failure("s3_forget", {{"target", "s3:" + std::string(63, 'a')}}), "S3: invalid connection identifier");
  EXPECT_TRUE(pooled(target));
}

}  // namespace
}  // namespace tovrel::s3_commands_test
