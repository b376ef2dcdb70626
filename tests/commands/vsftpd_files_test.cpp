// A saved FTP server's files changed through the dispatcher, as the window does it: copies to, from and
// inside the server, moves inside and out of it, a new folder and deletes, held against a real vsftpd's served
// folder with diff and find.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/vsftpd.hpp"

namespace tovrel::ftp_files_test {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackVsftpd;

class FtpFilesCommands : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() { testing::Keyring::get(); }

  void prepare() override {
    server = std::make_unique<LoopbackVsftpd>(work / "ftp", LoopbackVsftpd::Form::plain);
    fs::create_directories(server->root / "docs" / "inner");
    std::ofstream(server->root / "docs" / "report.txt") << "quarterly numbers\n";
    std::ofstream(server->root / "docs" / "inner" / "data.bin") << std::string(150000, 'd');
    std::ofstream(server->root / "old.txt") << "old";
    testing::capture("chown -R " + std::string(LoopbackVsftpd::kUser) + " " + testing::quoted(server->root.string()));
  }
  void release() override { server.reset(); }

  // Saves the server through the dialog's command; the backend exists only once prepare() has run.
  void SetUp() override {
    HeadlessTest::SetUp();
    const Json saved = ok("ftp_save", {{"connection",
                                        {{"host", "127.0.0.1"},
                                         {"port", server->port},
                                         {"username", LoopbackVsftpd::kUser},
                                         {"security", "plain"},
                                         {"root", ""}}},
                                       {"password", LoopbackVsftpd::kPassword}});
    key = saved["target"].get<std::string>().substr(4);
    tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
  }

  std::string at(const std::string& path) const { return "ftp://" + key + path; }
  void show(const std::string& location) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", location}, {"onUpdate", "ch"}});
  }
  Json in_tab(Json more) const {
    more["paneId"] = "left";
    more["tabId"] = tab;
    return more;
  }
  Json transfer(std::vector<std::string> names, const std::string& dest, const std::string& operation) {
    return ok("transfer_items", in_tab({{"fileNames", std::move(names)},
                                        {"destPath", dest},
                                        {"operation", operation},
                                        {"policy", "error"},
                                        {"opId", "op-" + std::to_string(++ids)}}));
  }
  // Every path below `dir` with its type, as find sees it.
  static std::vector<std::string> found(const fs::path& dir) {
    return testing::nonempty_lines(
        testing::capture("cd " + testing::quoted(dir.string()) + " && find . -mindepth 1 -printf '%P %y\\n' | sort"));
  }
  static std::string differences(const fs::path& a, const fs::path& b) {
    return testing::capture("diff -r " + testing::quoted(a.string()) + " " + testing::quoted(b.string()) + " 2>&1");
  }

  std::unique_ptr<LoopbackVsftpd> server;
  std::string key, tab;
  int ids = 0;
};

TEST_F(FtpFilesCommands, CopiesToFromAndInsideTheServer) {
  // Down: the server's folder into a local one.
  show(at("/"));
  Json down = transfer({"docs"}, testing::local_uri(folder), "copy");
  EXPECT_EQ(down["errors"], Json::array()) << down.dump();
  EXPECT_EQ(differences(server->root / "docs", folder / "docs"), "");

  // Up: a local tree into a folder of the server, then inside the server.
  fs::create_directories(folder / "up" / "sub");
  std::ofstream(folder / "up" / "sub" / "note.md") << "# note\n";
  std::ofstream(folder / "up" / "top.txt") << "top";
  show(testing::local_uri(folder));
  Json up = transfer({"up"}, at("/docs"), "copy");
  EXPECT_EQ(up["errors"], Json::array()) << up.dump();
  EXPECT_EQ(differences(folder / "up", server->root / "docs" / "up"), "");

  show(at("/docs"));
  Json inside = transfer({"report.txt"}, at("/"), "copy");
  EXPECT_EQ(inside["errors"], Json::array()) << inside.dump();
  EXPECT_EQ(testing::read_file(server->root / "report.txt"), "quarterly numbers\n");
  EXPECT_EQ(testing::read_file(server->root / "docs" / "report.txt"), "quarterly numbers\n");

  // A name taken on the server is reported and its file left as it is.
  std::ofstream(folder / "old.txt") << "new";
  show(testing::local_uri(folder));
  auto onto = call("transfer_items", in_tab({{"fileNames", {"old.txt"}},
                                             {"destPath", at("/")},
                                             {"operation", "copy"},
                                             {"policy", "error"},
                                             {"opId", "op-onto"}}));
  EXPECT_FALSE(onto.ok && onto.value["errors"].empty()) << onto.value.dump();
  EXPECT_EQ(testing::read_file(server->root / "old.txt"), "old");
}

// A link on the server cannot be read through FTP: copying it, down or inside the server, says so and
// leaves nothing behind.
TEST_F(FtpFilesCommands, ALinkOnTheServerIsRefusedInItsOwnWords) {
  fs::create_symlink("report.txt", server->root / "docs" / "link");
  fs::create_directories(server->root / "copies");
  testing::capture("chown -h " + std::string(LoopbackVsftpd::kUser) + " " +
                   testing::quoted((server->root / "docs" / "link").string()));
  for (const auto& destination : {testing::local_uri(folder), at("/copies")}) {
    show(at("/docs"));
    Json copied = transfer({"link"}, destination, "copy");
    ASSERT_EQ(copied["errors"].size(), 1u) << destination << copied.dump();
    EXPECT_NE(copied["errors"][0].get<std::string>().find(
                  "FTP: /docs/link is a symbolic link, and links on FTP servers cannot be copied"),
              std::string::npos)
        << copied.dump();
  }
  EXPECT_EQ(found(folder), std::vector<std::string>{});
  EXPECT_EQ(found(server->root / "copies"), std::vector<std::string>{});
}

TEST_F(FtpFilesCommands, MovesCreatesAndDeletesOnTheServer) {
  const auto tree = found(server->root / "docs");
  show(at("/"));
  ok("create_directory", in_tab({{"folderName", "archive"}}));
  EXPECT_TRUE(fs::is_directory(server->root / "archive"));

  Json moved = transfer({"docs"}, at("/archive"), "cut");
  EXPECT_EQ(moved["errors"], Json::array()) << moved.dump();
  EXPECT_FALSE(fs::exists(server->root / "docs"));
  EXPECT_EQ(found(server->root / "archive" / "docs"), tree);

  // Out of the server: the local copy is made, then the original goes.
  show(at("/"));
  Json out = transfer({"old.txt"}, testing::local_uri(folder), "cut");
  EXPECT_EQ(out["errors"], Json::array()) << out.dump();
  EXPECT_EQ(testing::read_file(folder / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(server->root / "old.txt"));

  show(at("/archive/docs"));
  Json removed = ok("delete_items", in_tab({{"fileNames", {"inner", "report.txt"}}}));
  EXPECT_EQ(removed["errors"], Json::array()) << removed.dump();
  EXPECT_EQ(found(server->root), (std::vector<std::string>{"archive d", "archive/docs d"}));
}

}  // namespace
}  // namespace tovrel::ftp_files_test
