// The server dialog's saved-FTP commands through the dispatcher, against a real keyring on a session
// bus of this test's own, cross-checked with secret-tool.
#include <gtest/gtest.h>

#include "ftp/auth.hpp"
#include "router/memory_fs.hpp"
#include "router/vfs_router.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"

namespace tovrel::servers_test {
namespace {

class SavedFtpCommandsTest : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() { keyring_ = &testing::Keyring::get(); }

  // A form of a server that only this test uses.
  Json form(const std::string& host, std::uint16_t port = 21) const {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return Json{{"host", host}, {"port", port}, {"username", "u-" + test}, {"security", "explicit"}, {"root", "/pub"}};
  }
  // Puts a live FTP session under the target id, as a connect would.
  std::shared_ptr<testing::TestFtp> connect(const std::string& target) {
    auto session = std::make_shared<testing::TestFtp>("host", 21, "user", "/");
    backend->router->pools.ftp.insert(target.substr(4), session);
    return session;
  }
  bool pooled(const std::string& target) const { return backend->router->pools.ftp.get(target.substr(4)) != nullptr; }
  void expect_failure(const commands::Reply& r, const std::string& kind, const std::string& message) {
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["kind"], kind);
    EXPECT_EQ(r.value["service"], "ftp");
    EXPECT_EQ(r.value["message"], message);
  }

  static testing::Keyring* keyring_;
};
testing::Keyring* SavedFtpCommandsTest::keyring_ = nullptr;

constexpr const char* kNotSaved = "FTP: saved credentials are unavailable. Edit Server to enter them again";

TEST_F(SavedFtpCommandsTest, SaveStoresTheSecretDropsTheSessionAndDetailsGiveItBack) {
  Json saved = ok("ftp_save", {{"connection", form("  FTP.Example.ORG ")}, {"password", "pw \"x\""}});
  const std::string target = saved["target"];
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "host", "port", "username", "security", "root"}));
  EXPECT_EQ(saved["host"], "ftp.example.org");
  EXPECT_FALSE(saved.dump().find("pw") != std::string::npos);

  // The document in the keyring, as secret-tool reads it.
  auto stored = keyring_->lookup("Tovrel FTP", target);
  ASSERT_TRUE(stored);
  Json document = Json::parse(*stored);
  EXPECT_EQ(document["password"], "pw \"x\"");
  EXPECT_EQ(document["connection"], saved);

  // Details give the same record, and never the password.
  EXPECT_EQ(ok("ftp_details", {{"target", target}}), saved);

  // Saving again drops the live session of the server, even while one of its folders is open, and
  // a save without a password keeps the stored one.
  auto session = connect(target);
  Json again = ok("ftp_save", {{"connection", form("ftp.example.org")}, {"password", nullptr}});
  EXPECT_EQ(again, saved);
  EXPECT_FALSE(pooled(target));
  EXPECT_EQ(Json::parse(*keyring_->lookup("Tovrel FTP", target))["password"], "pw \"x\"");
}

TEST_F(SavedFtpCommandsTest, AnEditedServerWithoutPasswordStoresNothing) {
  Json saved = ok("ftp_save", {{"connection", form("one.example.org")}, {"password", "pw"}});
  auto refused = call("ftp_save", {{"connection", form("two.example.org")}});
  expect_failure(refused, "authentication", kNotSaved);
  // Nothing was written under the new server; the old one stays.
  auto two = ftp::auth::read_input(form("two.example.org")).value();
  const std::string two_target = ftp::auth::credentials(two, "").value().connection.target;
  EXPECT_EQ(keyring_->lookup("Tovrel FTP", two_target), std::nullopt);
  EXPECT_TRUE(keyring_->lookup("Tovrel FTP", saved["target"]));
  // An empty password is a password: the server is saved with it.
  EXPECT_EQ(ok("ftp_save", {{"connection", form("two.example.org")}, {"password", ""}})["target"], two_target);
  EXPECT_EQ(Json::parse(keyring_->lookup("Tovrel FTP", two_target).value())["password"], "");
}

TEST_F(SavedFtpCommandsTest, FailuresAreClassifiedAndArgumentsCheckedFirst) {
  std::string upper = "ftp:" + std::string(64, 'A');
  expect_failure(call("ftp_details", {{"target", upper}}), "address", "FTP: invalid connection identifier");
  expect_failure(call("ftp_details", {{"target", "ftp:" + std::string(64, 'e')}}), "authentication", kNotSaved);
  expect_failure(call("ftp_save", {{"connection", form("example.org", 0)}, {"password", "x"}}), "address",
                 "FTP: enter a host name and a port from 1 to 65535");
  expect_failure(call("ftp_save", {{"connection", form("example.org")}, {"password", "a\nb"}}), "address",
                 "FTP: password cannot contain control characters");

  // A form the reader refuses is the command layer's argument error, not a Failure.
  Json big_port = form("example.org");
  big_port["port"] = 70000;
  auto r = call("ftp_save", {{"connection", big_port}, {"password", "x"}});
  ASSERT_FALSE(r.ok);
  ASSERT_TRUE(r.value.is_string()) << r.value.dump();
  EXPECT_NE(r.value.get<std::string>().find("invalid args `connection` for command `ftp_save`"), std::string::npos);
  Json no_root = form("example.org");
  no_root.erase("root");
  r = call("ftp_save", {{"connection", no_root}, {"password", "x"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `connection` for command `ftp_save`: missing field `root`");
}

TEST_F(SavedFtpCommandsTest, ForgetRemovesTheSecretAndDisconnects) {
  Json saved = ok("ftp_save", {{"connection", form("gone.example.org")}, {"password", "pw"}});
  const std::string target = saved["target"];
  connect(target);
  EXPECT_TRUE(ok("ftp_forget", {{"target", target}}).is_null());
  EXPECT_EQ(keyring_->lookup("Tovrel FTP", target), std::nullopt);
  EXPECT_FALSE(pooled(target));
  expect_failure(call("ftp_details", {{"target", target}}), "authentication", kNotSaved);

  // A target with no secret: still a success, and still disconnected.
  connect(target);
  EXPECT_TRUE(ok("ftp_forget", {{"target", target}}).is_null());
  EXPECT_FALSE(pooled(target));
  // A malformed target is a plain failure, and the live session stays.
  connect(target);
  EXPECT_EQ(failure("ftp_forget", {{"target", "ftp:" + std::string(63, 'a')}}), "FTP: invalid connection identifier");
  EXPECT_TRUE(pooled(target));
}

}  // namespace
}  // namespace tovrel::servers_test
