// Saved FTP servers end to end through the dispatcher: the dialog's test and save against a real vsftpd
// on the loopback interface and a real keyring, then the saved server opened as an ftp:// location, its
// listing cross-checked with find on the served folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "router/vfs_router.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/shell.hpp"
#include "support/vsftpd.hpp"

namespace tovrel::ftp_servers_test {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackVsftpd;

class FtpServersTest : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() { testing::Keyring::get(); }

  void prepare() override {
    server = std::make_unique<LoopbackVsftpd>(work / "ftp", LoopbackVsftpd::Form::plain);
    std::ofstream(server->root / "notes.txt") << "hello";
    std::ofstream(server->root / "Ünïcode name.txt") << "x";
    std::ofstream(server->root / ".hidden") << "";
    fs::create_directories(server->root / "Sub folder" / "deeper");
    std::ofstream(server->root / "Sub folder" / "inner.bin") << "1234";
  }
  void release() override { server.reset(); }

  Json form(std::string host = "127.0.0.1") const {
    return Json{{"host", std::move(host)},
                {"port", server->port},
                {"username", LoopbackVsftpd::kUser},
                {"security", "plain"},
                {"root", ""}};
  }
  // The names find sees directly in a served folder.
  std::set<std::string> on_server(const fs::path& dir) const {
    std::set<std::string> out;
    std::string listed =
        testing::capture("find " + testing::quoted(dir.string()) + " -mindepth 1 -maxdepth 1 -printf '%f\\n'");
    std::size_t at = 0;
    while (at < listed.size()) {
      std::size_t end = listed.find('\n', at);
      out.insert(listed.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  std::unique_ptr<LoopbackVsftpd> server;
};

TEST_F(FtpServersTest, TestingAFormSignsInAndKeepsNothing) {
  EXPECT_TRUE(ok("ftp_test", {{"connection", form(" 127.0.0.1 ")}, {"password", LoopbackVsftpd::kPassword}}).is_null());
  EXPECT_TRUE(backend->router->pools.ftp.entries().empty());

  auto wrong = call("ftp_test", {{"connection", form()}, {"password", "not the password"}});
  ASSERT_FALSE(wrong.ok) << wrong.value.dump();
  EXPECT_EQ(wrong.value["kind"], "authentication");
  EXPECT_EQ(wrong.value["service"], "ftp");
  EXPECT_TRUE(wrong.value["message"].get<std::string>().ends_with("(530)")) << wrong.value.dump();

  // Without a password the saved one is needed, and nothing is saved for this form yet.
  auto unsaved = call("ftp_test", {{"connection", form()}, {"password", nullptr}});
  ASSERT_FALSE(unsaved.ok);
  EXPECT_EQ(unsaved.value["kind"], "authentication");
  EXPECT_EQ(unsaved.value["message"], "FTP: saved credentials are unavailable. Edit Server to enter them again");

  // A server that does not answer: the connection's own failure.
  Json closed = form();
  closed["port"] = testing::free_loopback_port();
  auto unreachable = call("ftp_test", {{"connection", closed}, {"password", "x"}});
  ASSERT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.value["service"], "ftp");
  EXPECT_TRUE(unreachable.value["message"].get<std::string>().starts_with("FTP: connection failed"))
      << unreachable.value.dump();
  EXPECT_TRUE(backend->router->pools.ftp.entries().empty());
}

TEST_F(FtpServersTest, ASavedServerOpensAsAnFtpLocation) {
  Json saved = ok("ftp_save", {{"connection", form()}, {"password", LoopbackVsftpd::kPassword}});
  const std::string target = saved["target"];
  const std::string key = target.substr(4);
  // The saved form tests without its password being typed again.
  EXPECT_TRUE(ok("ftp_test", {{"connection", form()}}).is_null());

  EXPECT_EQ(open_left("ftp://" + key + "/"), on_server(server->root));
  auto session = backend->router->pools.ftp.get(key);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->healthy());
  EXPECT_EQ(session->host(), "127.0.0.1");
  EXPECT_EQ(session->port(), server->port);
  EXPECT_EQ(session->user(), LoopbackVsftpd::kUser);
  EXPECT_EQ(open_left("ftp://" + key + "/Sub folder"), on_server(server->root / "Sub folder"));
  EXPECT_EQ(backend->router->pools.ftp.entries().size(), 1U);  // the second folder reused the session

  // Saving again drops the live session; the next visit connects afresh.
  ok("ftp_save", {{"connection", form()}});
  EXPECT_FALSE(backend->router->pools.ftp.get(key));
  EXPECT_EQ(open_left("ftp://" + key + "/"), on_server(server->root));
  auto fresh = backend->router->pools.ftp.get(key);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, session);

  // The server goes away: the failed listing takes the session offline, later operations are refused
  // at once, and opening the location again tries a new connection.
  server.reset();
  auto lost = call("list_entries", {{"path", "ftp://" + key + "/Sub folder"}});
  ASSERT_FALSE(lost.ok);
  EXPECT_TRUE(lost.value["message"].get<std::string>().starts_with("FTP: connection failed")) << lost.value.dump();
  EXPECT_FALSE(fresh->healthy());
  auto again = call("list_entries", {{"path", "ftp://" + key + "/"}});
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.value["message"], "FTP: not connected. Open the location again to reconnect");
  auto reopened = call(
      "change_dir", {{"paneId", "left"}, {"tabId", left_tab}, {"newPath", "ftp://" + key + "/"}, {"onUpdate", "ch"}});
  ASSERT_FALSE(reopened.ok);
  EXPECT_TRUE(reopened.value["message"].get<std::string>().starts_with("FTP: connection failed"))
      << reopened.value.dump();
}

TEST_F(FtpServersTest, AForgottenServerNoLongerConnects) {
  const std::string target =
      ok("ftp_save", {{"connection", form()}, {"password", LoopbackVsftpd::kPassword}})["target"];
  const std::string key = target.substr(4);
  ASSERT_TRUE(backend->router->ensure_connected(router::Location("ftp://" + key + "/")));
  EXPECT_TRUE(ok("ftp_forget", {{"target", target}}).is_null());
  EXPECT_FALSE(backend->router->pools.ftp.get(key));
  auto refused = backend->router->ensure_connected(router::Location("ftp://" + key + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "FTP: saved credentials are unavailable. Edit Server to enter them again");
}

}  // namespace
}  // namespace tovrel::ftp_servers_test
