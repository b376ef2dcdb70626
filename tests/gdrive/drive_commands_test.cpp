// Google Drive locations through the dispatcher, as the page drives them, against the stand-in Google
// server and a real keyring: a stored sign-in opens the account, a local file is copied in and back out,
// and the sign-out revokes the token and forgets the sign-in.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "gdrive/fake_google.hpp"
#include "router/vfs_router.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"

namespace tovrel::gdrive::drive_commands_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "Tovrel Google Drive";
constexpr const char* kAccount = "ann@example.com";

class DriveCommandsTest : public tovrel::testing::HeadlessTest {
 protected:
  void prepare() override {
    tovrel::testing::Keyring::get();
    google = std::make_unique<tovrel::testing::FakeGoogle>();
    env = std::make_unique<tovrel::testing::EnvScope>(
        std::initializer_list<std::pair<const char*, std::string>>{{"TOVREL_GOOGLE_API_URL", google->base()},
                                                                   {"TOVREL_GOOGLE_OAUTH_URL", google->base()},
                                                                   {"TOVREL_GOOGLE_CLIENT_ID", "client-1"}});
  }
  void release() override {
    env.reset();
    google.reset();
  }

  // Shows `path` in the left pane's first tab; the failure's record when that fails.
  Json open(const std::string& path) {
    if (tab.empty()) tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    auto r = call("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", path}, {"onUpdate", "ch"}});
    return r.ok ? Json(nullptr) : r.value;
  }
  Json transfer(const std::string& name, const std::string& into) {
    return ok("transfer_items", {{"paneId", "left"},
                                 {"tabId", tab},
                                 {"fileNames", {name}},
                                 {"destPath", into},
                                 {"operation", "copy"},
                                 {"policy", "error"},
                                 {"opId", "copy-" + name}});
  }

  std::unique_ptr<tovrel::testing::FakeGoogle> google;
  std::unique_ptr<tovrel::testing::EnvScope> env;
  std::string tab;
};

TEST_F(DriveCommandsTest, AFileTravelsIntoTheAccountAndBackThenTheSignOutForgetsIt) {
  auto& keyring = tovrel::testing::Keyring::get();
  ASSERT_TRUE(keyring.store(kService, kAccount, "good-refresh"));
  const std::string location = std::string("gdrive://") + kAccount + "/My Drive";
  std::ofstream(folder / "note.txt") << "hello drive";

  EXPECT_EQ(open(location), Json(nullptr));
  EXPECT_EQ(open(tovrel::testing::local_uri(folder)), Json(nullptr));
  Json up = transfer("note.txt", location);
  EXPECT_EQ(up["errors"], Json::array()) << up.dump();

  EXPECT_EQ(open(location), Json(nullptr));
  const Json shown = ok("tab_listing", {{"tabId", tab}});
  ASSERT_EQ(shown["files"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["files"][0]["name"], "note.txt");
  EXPECT_EQ(shown["files"][0]["size"], 11);

  const fs::path back = work / "back";
  fs::create_directories(back);
  Json down = transfer("note.txt", tovrel::testing::local_uri(back));
  EXPECT_EQ(down["errors"], Json::array()) << down.dump();
  EXPECT_EQ(tovrel::testing::capture("cat " + tovrel::testing::quoted((back / "note.txt").string())), "hello drive");

  EXPECT_TRUE(ok("google_drive_sign_out", {{"account", kAccount}}).is_null());
  EXPECT_EQ(keyring.lookup(kService, kAccount), std::nullopt);
  EXPECT_TRUE(backend->router->pools.drive.entries().empty());
  int revoked = 0;
  for (const auto& r : google->requests()) revoked += r["path"] == "/revoke" && r["body"] == "token=good-refresh";
  EXPECT_EQ(revoked, 1);

  // Signed out, the account's locations say how to get back in.
  EXPECT_EQ(open(tovrel::testing::local_uri(folder)), Json(nullptr));
  Json refused = open(location);
  EXPECT_EQ(refused["message"], "Not signed in to Google Drive as ann@example.com. Sign in from Edit Server")
      << refused.dump();
  EXPECT_EQ(refused["kind"], "authentication");
  EXPECT_EQ(refused["service"], "drive");
}

// The browser is a stand-in "xdg-open" on the PATH that follows the consent page's redirect at once,
// as a user who allows access would.
TEST_F(DriveCommandsTest, TheSignInStoresTheAccountsRefreshToken) {
  auto& keyring = tovrel::testing::Keyring::get();
  keyring.clear(kService, kAccount);
  const fs::path bin = work / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << R"(#!/usr/bin/env python3
import sys, urllib.parse, urllib.request
q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(sys.argv[1]).query))
urllib.request.urlopen(q["redirect_uri"] + "/?code=good-code&state=" + urllib.parse.quote(q["state"])).read()
)";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  tovrel::testing::EnvScope path({{"PATH", bin.string() + ":" + std::getenv("PATH")}});

  EXPECT_EQ(ok("google_drive_sign_in"), Json({{"account", kAccount}, {"name", "Ann Example"}}));
  EXPECT_EQ(keyring.lookup(kService, kAccount), std::optional<std::string>("good-refresh"));
  bool exchanged = false;
  for (const auto& r : google->requests())
    exchanged |= r["path"] == "/token" && r["body"].get<std::string>().starts_with("grant_type=authorization_code");
  EXPECT_TRUE(exchanged);
  // The account opens from the stored sign-in.
  EXPECT_EQ(open(std::string("gdrive://") + kAccount + "/My Drive"), Json(nullptr));
  ASSERT_TRUE(ok("google_drive_sign_out", {{"account", kAccount}}).is_null());
}

// A browser that never comes back: the wait ends when the page cancels it.
TEST_F(DriveCommandsTest, AWaitingSignInEndsWhenCancelled) {
  const fs::path bin = work / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\ntouch " << tovrel::testing::quoted((work / "opened").string()) << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  tovrel::testing::EnvScope path({{"PATH", bin.string() + ":" + std::getenv("PATH")}});

  auto waiting = std::async(std::launch::async, [&] { return call("google_drive_sign_in"); });
  // Once the consent page was handed to the browser, the sign-in waits.
  while (!fs::exists(work / "opened") &&
         waiting.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
  }
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(ok("google_drive_cancel_sign_in").is_null());
  auto answer = waiting.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["message"], "Sign-in cancelled") << answer.value.dump();
  EXPECT_EQ(answer.value["service"], "drive");
}

TEST_F(DriveCommandsTest, SigningOutAnAccountThatIsNotSignedInSendsNothing) {
  tovrel::testing::Keyring::get().clear(kService, "nobody@example.com");
  EXPECT_TRUE(ok("google_drive_sign_out", {{"account", "nobody@example.com"}}).is_null());
  EXPECT_TRUE(google->requests().empty());
  // Cancelling when no sign-in waits does nothing either.
  EXPECT_TRUE(ok("google_drive_cancel_sign_in").is_null());
}

}  // namespace
}  // namespace tovrel::gdrive::drive_commands_test
