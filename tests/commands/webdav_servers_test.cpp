// Saved WebDAV servers end to end through the dispatcher: the dialog's test, save, details and forget
// against Apache mod_dav on the loopback interface and a real keyring, then the saved server opened as a
// webdav:// location whose listing is cross-checked with find, and files copied and moved between it
// and a local folder with the usual transfer command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "commands/transfer_support.hpp"
#include "router/vfs_router.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/shell.hpp"
#include "webdav/apache_peer.hpp"

namespace tovrel::webdav_servers_test {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::names_in;
using testing::quoted;
using testing::read_file;

constexpr const char* kUser = "dora";
// The colon belongs in the password on purpose. HTTP Basic credentials are split at the first
// colon, so a password may hold one while a username may not.
constexpr const char* kPassword = "s3cret:pw";

// Each test gets its own Apache server and served folder. Commands go through the dispatcher, and
// their effects are then read straight from the folder on disk, so a wrong answer from the WebDAV
// side cannot confirm itself.
class WebDavServersTest : public testing::HeadlessTest {
 protected:
  // Runs once, before the first test of the suite, so the keyring is there by the time a test
  // saves a password.
  static void SetUpTestSuite() { testing::Keyring::get(); }

  // The served tree is complete before the server starts, so no request can meet a half-made one.
  void prepare() override {
    server = std::make_unique<testing::ApachePeer>(kUser, kPassword);
    served = fs::path(server->files()) / "dav";
    // Creates `served` itself on the way. The streams below make no folders, and would write
    // nothing without a word if this came after them.
    fs::create_directories(served / "Sub folder");
    std::ofstream(served / "notes.txt") << "hello";
    // Blanks and non-ASCII letters have to be percent-encoded in URLs, so this name matches find's
    // only if it survives the encoding both ways.
    std::ofstream(served / "Ünïcode name.txt") << "x";
    std::ofstream(served / "Sub folder" / "inner.bin") << "1234";
    server->start();
  }
  // Also runs after a test that has already dropped the server itself; resetting an empty pointer
  // does nothing.
  void release() override { server.reset(); }

  // With `std::nullopt` the password field is left out altogether, which makes the command fall
  // back on the saved password.
  Json form(std::optional<std::string> password) const {
    Json args{{"endpoint", " dav://127.0.0.1" + server->url("/dav").substr(std::string("http://127.0.0.1").size())},
              {"username", kUser}};
    if (password) args["password"] = *password;
    return args;
  }
  // `names` are looked up in the folder the left tab shows, so open_left() has to come first. A
  // command that succeeds can still carry failures of single items, so callers check "errors" in
  // the reply as well.
  Json transfer(std::vector<std::string> names, const std::string& dest, const std::string& operation,
                const std::string& op_id) {
    return ok("transfer_items", {{"paneId", "left"},
                                 {"tabId", left_tab},
                                 {"fileNames", std::move(names)},
                                 {"destPath", dest},
                                 {"operation", operation},
                                 {"policy", "error"},
                                 {"opId", op_id}});
  }

  // Held by pointer because it is built only in prepare(), and because a test can reset it to play
  // a server that has gone away.
  std::unique_ptr<testing::ApachePeer> server;
  // The folder on disk that the server shows as /dav.
  fs::path served;
};

TEST_F(WebDavServersTest, TestingAFormReadsTheEndpointAndKeepsNothing) {
  EXPECT_TRUE(ok("webdav_test", form(kPassword)).is_null());
  // The form was tested over a connection of its own; none may stay in the pool for a server that
  // was not saved.
  EXPECT_TRUE(backend->router->pools.webdav.entries().empty());

  auto wrong = call("webdav_test", form("not the password"));
  ASSERT_FALSE(wrong.ok) << wrong.value.dump();
  EXPECT_EQ(wrong.value["kind"], "authentication");
  EXPECT_EQ(wrong.value["service"], "webdav");
  EXPECT_EQ(wrong.value["message"],
            "WebDAV: authentication failed (401). Edit Server to check your username and app password");

  // Without a password the saved one is needed, and nothing is saved for this form yet.
  auto unsaved = call("webdav_test", form(std::nullopt));
  ASSERT_FALSE(unsaved.ok);
  EXPECT_EQ(unsaved.value["kind"], "authentication");
  // This also shows that the successful test at the top did not store its password.
  EXPECT_EQ(unsaved.value["message"], "WebDAV: saved credentials are unavailable. Edit Server to enter them again");

  // Joined with the password, "a:b" would be read as user "a", so the form is refused with a
  // message about the username.
  Json colon = form(kPassword);
  colon["username"] = "a:b";
  auto refused = call("webdav_test", colon);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["message"], "WebDAV: the username cannot contain a colon or control characters");

  Json missing = form(kPassword);
  // The sign-in is right and only the path is wrong, so the 404 shows that the test reads the
  // endpoint itself and does not stop at the credentials.
  missing["endpoint"] = server->url("/dav/nothing-here");
  auto absent = call("webdav_test", missing);
  ASSERT_FALSE(absent.ok);
  EXPECT_EQ(absent.value["message"], "WebDAV: folder or file not found (404)");
}

TEST_F(WebDavServersTest, ASavedServerOpensAsAWebDavLocation) {
  const Json saved = ok("webdav_save", form(kPassword));
  const std::string target = saved["target"];
  // 7 characters for "webdav:" and 64 for the key.
  ASSERT_EQ(target.size(), 71u);
  const std::string endpoint = server->url("/dav/");
  EXPECT_EQ(saved, (Json{{"target", target}, {"endpoint", endpoint}, {"username", kUser}}));
  // The password store holds the compact document, which secret-tool reads back.
  EXPECT_EQ(testing::Keyring::get().lookup("Tovrel WebDAV", target),
            R"({"connection":{"target":")" + target + R"(","endpoint":")" + endpoint +
                R"(","username":"dora"},"password":"s3cret:pw"})");
  EXPECT_EQ(ok("webdav_details", {{"target", target}}), saved);
  // The saved form tests without its password being typed again.
  EXPECT_TRUE(ok("webdav_test", form(std::nullopt)).is_null());

  // Drops "webdav:". The key stands where a host would in the location, and it names the session
  // in the pool.
  const std::string key = target.substr(7);
  const std::string root = "webdav://" + key + "/";
  EXPECT_EQ(open_left(root), names_in(served));
  // Kept to the end of the test, to be compared with the session made after the second save.
  auto session = backend->router->pools.webdav.get(key);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->healthy());
  EXPECT_EQ(session->label(), "127.0.0.1");
  EXPECT_EQ(open_left(root + "Sub folder"), names_in(served / "Sub folder"));
  // Still one after two folders: the second listing used the session of the first.
  EXPECT_EQ(backend->router->pools.webdav.entries().size(), 1U);

  // A local file and folder copied onto the server, then moved back.
  fs::create_directories(folder / "up" / "tree");
  std::ofstream(folder / "up" / "tree" / "a.txt") << "alpha";
  std::ofstream(folder / "up" / "one.txt") << "one";
  open_left(testing::local_uri(folder / "up"));
  Json copied = transfer({"tree", "one.txt"}, root + "Sub folder", "copy", "c1");
  EXPECT_EQ(copied["errors"], Json::array()) << copied.dump();
  EXPECT_EQ(read_file(served / "Sub folder" / "tree" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(served / "Sub folder" / "one.txt"), "one");
  // Copying again never replaces what is there.
  auto again = call("transfer_items", {{"paneId", "left"},
                                       {"tabId", left_tab},
                                       {"fileNames", {"one.txt"}},
                                       {"destPath", root + "Sub folder"},
                                       {"operation", "copy"},
                                       {"policy", "error"},
                                       {"opId", "c2"}});
  // The refusal may come as a failed command or as an entry in "errors". The list is read only
  // when the command succeeded, since a failure's value has another shape.
  EXPECT_TRUE(!again.ok || !again.value["errors"].empty()) << again.value.dump();
  EXPECT_EQ(read_file(served / "Sub folder" / "one.txt"), "one");
  // Neither the finished copy nor the refused one may leave an upload's hidden work name on the
  // server.
  EXPECT_EQ(capture("find " + quoted(served.string()) + " -name '.tovrel-upload-*'"), "");

  fs::create_directories(folder / "down");
  open_left(root + "Sub folder");
  Json moved = transfer({"tree", "inner.bin"}, testing::local_uri(folder / "down"), "cut", "m1");
  EXPECT_EQ(moved["errors"], Json::array()) << moved.dump();
  EXPECT_EQ(read_file(folder / "down" / "tree" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(folder / "down" / "inner.bin"), "1234");
  // The folder held inner.bin, tree and one.txt; the two that were moved are gone from the server,
  // not just copied.
  EXPECT_EQ(names_in(served / "Sub folder"), (std::set<std::string>{"one.txt"}));

  // Saving again drops the live session; the next visit connects afresh.
  ok("webdav_save", form(std::nullopt));
  // The form of this save had no password, so the visit below can sign in only if the stored one
  // was kept.
  EXPECT_FALSE(backend->router->pools.webdav.get(key));
  EXPECT_EQ(open_left(root), names_in(served));
  EXPECT_NE(backend->router->pools.webdav.get(key), session);
}

TEST_F(WebDavServersTest, ACopyIntoASavedServerNotOpenedYetConnectsIt) {
  const std::string target = ok("webdav_save", form(kPassword))["target"];
  const std::string key = target.substr(7);
  const std::string root = "webdav://" + key + "/";
  // Saving alone opens no session, so the conflict check below starts without one.
  ASSERT_FALSE(backend->router->pools.webdav.get(key));
  fs::create_directories(folder / "up");
  std::ofstream(folder / "up" / "one.txt") << "one";
  open_left(testing::local_uri(folder / "up"));
  Json conflicts = ok("transfer_conflicts", {{"paneId", "left"},
                                             {"tabId", left_tab},
                                             {"fileNames", {"one.txt"}},
                                             {"destPath", root + "Sub folder"},
                                             {"operation", "copy"}});
  // "Sub folder" holds only inner.bin at this point, so one.txt meets nothing.
  EXPECT_EQ(conflicts["conflicts"], Json::array()) << conflicts.dump();
  // Drops any session the conflict check opened, so that the transfer has to connect by itself
  // too.
  backend->router->pools.webdav.remove(key);
  Json copied = transfer({"one.txt"}, root + "Sub folder", "copy", "c1");
  EXPECT_EQ(copied["errors"], Json::array()) << copied.dump();
  EXPECT_EQ(read_file(served / "Sub folder" / "one.txt"), "one");

  // A server that cannot be reached refuses the copy as that server's failure.
  backend->router->pools.webdav.remove(key);
  // With the session removed first, the copy has to connect anew and finds nobody listening.
  server.reset();
  auto refused = call("transfer_items", {{"paneId", "left"},
                                         {"tabId", left_tab},
                                         {"fileNames", {"one.txt"}},
                                         {"destPath", root},
                                         {"operation", "copy"},
                                         {"policy", "error"},
                                         {"opId", "c2"}});
  // The command fails as a whole here, instead of succeeding with an entry in "errors".
  ASSERT_FALSE(refused.ok) << refused.value.dump();
  // The tab shows a local folder, yet the failure names the destination's service.
  EXPECT_EQ(refused.value["service"], "webdav") << refused.value.dump();
  EXPECT_EQ(refused.value["kind"], "unreachable") << refused.value.dump();
  EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("WebDAV connection failed: "))
      << refused.value.dump();
}

TEST_F(WebDavServersTest, TheServersFilesChangeThroughTheUsualCommands) {
  const std::string target = ok("webdav_save", form(kPassword))["target"];
  const std::string root = "webdav://" + target.substr(7) + "/";
  open_left(root);
  // Adds the pane and tab to a command's own arguments. File names are taken from the folder the
  // tab shows, hence the open_left() above.
  auto in_tab = [&](Json more) {
    Json args{{"paneId", "left"}, {"tabId", left_tab}};
    args.update(more);
    return args;
  };

  Json made = ok("create_directory", in_tab({{"folderName", "New folder"}}));
  EXPECT_EQ(made["errors"], Json::array()) << made.dump();
  EXPECT_TRUE(fs::is_directory(served / "New folder"));
  Json file = ok("create_file", in_tab({{"fileName", "empty.txt"}}));
  EXPECT_EQ(file["errors"], Json::array()) << file.dump();
  EXPECT_EQ(capture("stat -c %s " + quoted((served / "empty.txt").string())), "0\n");

  Json renamed = ok("rename_item", in_tab({{"fileName", "notes.txt"}, {"newName", "renamed.txt"}}));
  EXPECT_EQ(renamed["errors"], Json::array()) << renamed.dump();
  EXPECT_EQ(read_file(served / "renamed.txt"), "hello");
  EXPECT_FALSE(fs::exists(served / "notes.txt"));
  // Onto an existing file the server refuses, and both stay.
  auto onto = call("rename_item", in_tab({{"fileName", "empty.txt"}, {"newName", "renamed.txt"}}));
  ASSERT_FALSE(onto.ok) << onto.value.dump();
  // 412 is WebDAV's answer to a move that may not overwrite and finds its destination taken.
  EXPECT_EQ(onto.value["message"], "WebDAV: destination already exists or the source changed (412)");
  // The two files differ, "hello" against nothing, so an overwrite would show.
  EXPECT_EQ(read_file(served / "renamed.txt"), "hello");
  EXPECT_TRUE(fs::exists(served / "empty.txt"));

  // One folder is empty and the other still holds inner.bin, so deleting has to work on a folder
  // with contents.
  Json deleted = ok("delete_items", in_tab({{"fileNames", {"New folder", "Sub folder"}}}));
  EXPECT_EQ(deleted["errors"], Json::array()) << deleted.dump();
  // What is left of the three starting entries and the two made here, after one rename and two
  // deletes.
  EXPECT_EQ(names_in(served), (std::set<std::string>{"Ünïcode name.txt", "empty.txt", "renamed.txt"}));
  EXPECT_EQ(open_left(root), names_in(served));
  EXPECT_EQ(capture("find " + quoted(served.string()) + " -name '.tovrel-upload-*'"), "");
}

TEST_F(WebDavServersTest, AForgottenServerNoLongerConnects) {
  const std::string target = ok("webdav_save", form(kPassword))["target"];
  const std::string key = target.substr(7);
  // Connects through the router without a tab. Having worked once, the same location must fail
  // after the forget for want of credentials and nothing else.
  ASSERT_TRUE(backend->router->ensure_connected(router::Location("webdav://" + key + "/")));
  EXPECT_TRUE(ok("webdav_forget", {{"target", target}}).is_null());
  EXPECT_FALSE(testing::Keyring::get().lookup("Tovrel WebDAV", target));
  EXPECT_FALSE(backend->router->pools.webdav.get(key));
  auto refused = backend->router->ensure_connected(router::Location("webdav://" + key + "/"));
  ASSERT_FALSE(refused);
  // The same words as for a form that was never saved.
  EXPECT_EQ(refused.error().message, "WebDAV: saved credentials are unavailable. Edit Server to enter them again");
  // Forgetting what is not saved succeeds; a malformed target is refused as it is.
  EXPECT_TRUE(ok("webdav_forget", {{"target", target}}).is_null());
  // The prefix and the length of 71 are right, so it is the capital letters that make this target
  // malformed.
  auto bad = call("webdav_forget", {{"target", "webdav:" + std::string(64, 'A')}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["message"], "WebDAV: invalid connection identifier");
  // Unlike forgetting, asking for the details of a target that is no longer saved is a failure.
  auto details = call("webdav_details", {{"target", target}});
  ASSERT_FALSE(details.ok);
  EXPECT_EQ(details.value["service"], "webdav");
}

}  // namespace
}  // namespace tovrel::webdav_servers_test
