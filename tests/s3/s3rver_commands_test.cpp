// S3 locations through the dispatcher, as the page drives them: the dialog's test and save against a
// real s3rver and a real keyring, then a local file copied into the bucket and back, and moved out of
// it, each step cross-checked with curl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "router/vfs_router.hpp"
#include "s3rver_peer.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/shown.hpp"

namespace tovrel::s3::s3rver_commands_test {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::S3rverPeer;

class S3CommandsOnS3rver : public tovrel::testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() {
    tovrel::testing::Keyring::get();
    peer_ = new S3rverPeer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("s3rver-commands-" + std::to_string(::getpid())),
                           {"dispatch"});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static Json form(const std::string& bucket = "dispatch") {
    return Json{{"endpoint", peer_->endpoint()},
                {"bucket", bucket},
                {"region", "us-east-1"},
                {"prefix", ""},
                {"access_key", S3rverPeer::kAccessKey}};
  }
  // Shows `path` in the left pane's first tab.
  void open(const std::string& path) {
    if (tab.empty()) tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", path}, {"onUpdate", "ch"}});
  }
  Json transfer(const std::string& name, const std::string& into, const std::string& operation) {
    return ok("transfer_items", {{"paneId", "left"},
                                 {"tabId", tab},
                                 {"fileNames", {name}},
                                 {"destPath", into},
                                 {"operation", operation},
                                 {"policy", "error"},
                                 {"opId", operation + "-" + name}});
  }

  static S3rverPeer* peer_;
  std::string tab;
};

S3rverPeer* S3CommandsOnS3rver::peer_ = nullptr;

TEST_F(S3CommandsOnS3rver, TheDialogTestsAConnectionAndKeepsNothing) {
  EXPECT_TRUE(
      ok("s3_test", {{"connection", form()}, {"secretKey", S3rverPeer::kSecretKey}, {"sessionToken", ""}}).is_null());
  EXPECT_TRUE(backend->router->pools.s3.entries().empty());

  Json stranger = form();
  stranger["access_key"] = "NOBODY";
  auto wrong = call("s3_test", {{"connection", stranger}, {"secretKey", "not the secret"}, {"sessionToken", ""}});
  ASSERT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value["kind"], "authentication") << wrong.value.dump();
  EXPECT_EQ(wrong.value["service"], "s3");

  auto missing = call(
      "s3_test", {{"connection", form("no-such-bucket")}, {"secretKey", S3rverPeer::kSecretKey}, {"sessionToken", ""}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["message"], "S3: HTTP 404 (NoSuchBucket): Bucket or object not found.");
}

TEST_F(S3CommandsOnS3rver, AFileTravelsIntoTheBucketAndBack) {
  const std::string target =
      ok("s3_save", {{"connection", form()}, {"secretKey", S3rverPeer::kSecretKey}, {"sessionToken", ""}})["target"];
  const std::string location = "s3://" + target.substr(3) + "/";
  std::ofstream(folder / "note.txt") << "hello s3";

  // Visiting the location connects it; then the file goes up from the local folder.
  open(location);
  open(tovrel::testing::local_uri(folder));
  Json up = transfer("note.txt", location, "copy");
  EXPECT_EQ(up["errors"], Json::array()) << up.dump();
  EXPECT_EQ(peer_->content("dispatch/note.txt"), "hello s3");

  open(location);
  const Json shown = ok("tab_listing", {{"tabId", tab}});
  ASSERT_EQ(shown["files"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["files"][0]["name"], "note.txt");
  EXPECT_EQ(shown["files"][0]["size"], 8);

  // A folder made, renamed and deleted in the bucket by the file commands.
  Json made = ok("create_directory", {{"paneId", "left"}, {"tabId", tab}, {"folderName", "made"}});
  EXPECT_EQ(made["errors"], Json::array()) << made.dump();
  EXPECT_EQ(peer_->content("dispatch/made/"), "");
  Json renamed = ok("rename_item", {{"paneId", "left"}, {"tabId", tab}, {"fileName", "made"}, {"newName", "kept"}});
  EXPECT_EQ(renamed["errors"], Json::array()) << renamed.dump();
  EXPECT_EQ(peer_->content("dispatch/made/"), "HTTP 404");
  EXPECT_EQ(peer_->content("dispatch/kept/"), "");
  Json deleted = ok("delete_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"kept"}}});
  EXPECT_EQ(deleted["errors"], Json::array()) << deleted.dump();
  EXPECT_EQ(peer_->content("dispatch/kept/"), "HTTP 404");

  // Copied back out, then moved out: the move removes the object only after its copy is complete.
  const fs::path back = work / "back";
  const fs::path moved = work / "moved";
  fs::create_directories(back);
  fs::create_directories(moved);
  Json down = transfer("note.txt", tovrel::testing::local_uri(back), "copy");
  EXPECT_EQ(down["errors"], Json::array()) << down.dump();
  EXPECT_EQ(tovrel::testing::capture("cat " + tovrel::testing::quoted((back / "note.txt").string())), "hello s3");
  Json out = transfer("note.txt", tovrel::testing::local_uri(moved), "cut");
  EXPECT_EQ(out["errors"], Json::array()) << out.dump();
  EXPECT_EQ(tovrel::testing::capture("cat " + tovrel::testing::quoted((moved / "note.txt").string())), "hello s3");
  EXPECT_EQ(peer_->content("dispatch/note.txt"), "HTTP 404");
}

// Trash in a bucket is refused in S3's own words, chosen from a listing or named by path, and the
// object stays.
TEST_F(S3CommandsOnS3rver, TrashIsRefusedInTheBucketsOwnWords) {
  const std::string target =
      ok("s3_save", {{"connection", form()}, {"secretKey", S3rverPeer::kSecretKey}, {"sessionToken", ""}})["target"];
  const std::string location = "s3://" + target.substr(3) + "/";
  std::ofstream(folder / "kept.txt") << "kept";
  open(tovrel::testing::local_uri(folder));
  EXPECT_EQ(transfer("kept.txt", location, "copy")["errors"], Json::array());
  open(location);
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"trash_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"kept.txt"}}}},
           {"trash_paths", {{"paths", {location + "kept.txt"}}}},
       }) {
    Json refused = ok(command, args);
    EXPECT_EQ(refused["errors"],
              Json::array({"S3 has no recoverable trash in Tovrel; bucket versioning remains provider-managed"}))
        << command << refused.dump();
    EXPECT_EQ(peer_->content("dispatch/kept.txt"), "kept") << command;
  }
}

}  // namespace
}  // namespace tovrel::s3::s3rver_commands_test
