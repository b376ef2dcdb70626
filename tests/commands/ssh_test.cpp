// The SSH commands through the dispatcher, against a real sshd started for this binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "platform/leftovers.hpp"
#include "router/vfs_router.hpp"
#include "support/headless.hpp"
#include "support/sshd.hpp"
#include "support/wait.hpp"
#include "transfer_support.hpp"

namespace tovrel {
namespace {

class SshCommandsTest : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::SshServer(std::filesystem::path(TOVREL_BUILD_DIR) / "tmp" /
                                     ("sshd-commands-" + std::to_string(::getpid())));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void prepare() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    server_->enter();
  }
  void release() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Connects this process to the server before the work a test checks. On a busy machine starting ssh
  // and the server's session can outlast the connection's time limit, which no test here is about: a
  // connection that timed out is made again, any other failure is the test's.
  ::testing::AssertionResult connect_to_server() {
    const std::string location = std::string("ssh://") + testing::SshServer::kAlias + "/";
    for (int attempt = 1;; ++attempt) {
      auto connected = backend->router->ensure_connected(router::Location(location));
      if (connected) return ::testing::AssertionSuccess();
      const std::string& message = connected.error().message;
      if (attempt == kConnectAttempts || !timed_out(message)) return ::testing::AssertionFailure() << message;
    }
  }

  // Whether a connection's failure is its time limit (the sentence of a server that did not answer).
  static bool timed_out(const std::string& message) { return message.find(" did not answer: ") != std::string::npos; }

  static constexpr int kConnectAttempts = 5;

  static testing::SshServer* server_;
  std::string saved_path_;
};

testing::SshServer* SshCommandsTest::server_ = nullptr;

TEST_F(SshCommandsTest, ListsTheConfiguredHostsInFileOrder) {
  Json all = ok("get_ssh_configs");
  ASSERT_EQ(all.size(), 6u);
  // The included file comes first: its Include line stands before the first Host line.
  EXPECT_EQ(all[0]["alias"], testing::SshServer::kWrongKey);
  EXPECT_EQ(all[1]["alias"], testing::SshServer::kChanged);
  EXPECT_EQ(all[2]["alias"], testing::SshServer::kBroken);
  EXPECT_EQ(all[3]["alias"], testing::SshServer::kNoisy);
  EXPECT_EQ(all[4]["alias"], testing::SshServer::kSftpOnly);
  const Json& test = all[5];
  EXPECT_EQ(testing::keys(test), (std::vector<std::string>{"alias", "host", "user", "port", "identity_file"}));
  EXPECT_EQ(test["alias"], testing::SshServer::kAlias);
  EXPECT_EQ(test["host"], "127.0.0.1");
  EXPECT_EQ(test["user"], server_->user);
  EXPECT_EQ(test["port"], server_->port);
  EXPECT_EQ(test["identity_file"], (server_->ssh_dir / "id_test").string());
}

TEST_F(SshCommandsTest, TestsAConnectionWithoutKeepingIt) {
  auto router = backend->router;
  ASSERT_TRUE(router);
  EXPECT_TRUE(ok("test_ssh_connection", {{"host", std::string("  ") + testing::SshServer::kAlias + " "}}).is_null());
  EXPECT_TRUE(router->pools.ssh.entries().empty());

  auto refused = call("test_ssh_connection", {{"host", testing::SshServer::kWrongKey}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "authentication");
  EXPECT_EQ(refused.value["service"], "ssh");
  EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("Authentication to tovrel-wrongkey ("));
  EXPECT_TRUE(router->pools.ssh.entries().empty());
}

TEST_F(SshCommandsTest, DisconnectDropsTheLiveSession) {
  auto router = backend->router;
  ASSERT_TRUE(router->ensure_connected(router::Location(std::string("ssh://") + testing::SshServer::kAlias + "/")));
  std::weak_ptr<router::SshSession> session = router->pools.ssh.get(testing::SshServer::kAlias);
  ASSERT_TRUE(session.lock() && session.lock()->alive());
  EXPECT_TRUE(ok("disconnect_ssh", {{"host", testing::SshServer::kAlias}}).is_null());
  EXPECT_FALSE(router->pools.ssh.get(testing::SshServer::kAlias));
  EXPECT_TRUE(session.expired());  // closed and released: nothing else held it
  EXPECT_TRUE(ok("disconnect_ssh", {{"host", "nobody-here"}}).is_null());
  EXPECT_TRUE(ok("disconnect_ssh", {{"host", "ftp:saved"}}).is_null());
}

// An upload is written under a hidden work name beside its place on the server and takes its name only
// once complete: paused halfway, only the work file is there; cancelled, nothing of it stays.
TEST_F(SshCommandsTest, AnUploadTakesItsNameOnlyWhenComplete) {
  namespace fs = std::filesystem;
  const auto src = folder / "src", dest = server_->remote / "uploads";
  fs::create_directories(src);
  fs::create_directories(dest);
  testing::sh("head -c 512M /dev/zero > " + testing::quoted((src / "big").string()));
  open_left(testing::local_uri(src));
  ASSERT_TRUE(connect_to_server());
  const std::string target = std::string("ssh://") + testing::SshServer::kAlias + dest.string();
  auto running = std::async(std::launch::async, [&] {
    return call("transfer_items", {{"paneId", "left"},
                                   {"tabId", left_tab},
                                   {"fileNames", {"big"}},
                                   {"destPath", target},
                                   {"operation", "copy"},
                                   {"policy", "error"},
                                   {"opId", "up"}});
  });
  auto written = [&] {
    for (const auto& e : fs::directory_iterator(dest))
      if (std::error_code ec; fs::file_size(e.path(), ec) > 0 && !ec) return true;
    return false;
  };
  // Waits for the first bytes, or for the transfer's answer when it ended without writing any.
  const auto answered = [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(testing::eventually([&] { return written() || answered(); }, std::chrono::seconds(120)));
  ASSERT_TRUE(written()) << "the upload ended before writing anything: " << running.get().value.dump();
  EXPECT_TRUE(ok("pause_operation", {{"opId", "up"}, {"paused", true}}).is_null());
  auto there = testing::names_in(dest);
  ASSERT_EQ(there.size(), 1u);
  EXPECT_TRUE(there.begin()->starts_with(".tovrel-copy-" + std::to_string(::getpid()) + "-")) << *there.begin();
  EXPECT_TRUE(ok("cancel_operation", {{"opId", "up"}}).is_null());
  auto reply = running.get();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["names"], Json::array());
  EXPECT_EQ(reply.value["errors"].back(), "Operation cancelled");
  EXPECT_TRUE(testing::eventually([&] { return testing::names_in(dest).empty(); }, std::chrono::seconds(60)));
}

// A folder of the server listed before another user swapped its parent for a link to the user's private
// folder: an upload into it is refused, and the private folder stays as it was.
TEST_F(SshCommandsTest, AnUploadIntoAFolderWhoseParentWasSwappedIsRefused) {
  namespace fs = std::filesystem;
  const auto src = folder / "src", share = server_->remote / "swapped", victim = server_->remote / "private";
  fs::create_directories(src);
  testing::sh("echo text > " + testing::quoted((src / "doc.txt").string()));
  fs::create_directories(share / "att/l1/l2");
  fs::create_directories(victim / "l2");
  ::chmod(victim.c_str(), 0700);
  const std::string private_files =
      "cd " + testing::quoted(victim.string()) + " && find . -printf '%y %i %s %T@ %p\\n'";
  const std::string before = testing::capture(private_files);
  open_left(testing::local_uri(src));
  ASSERT_TRUE(connect_to_server());
  fs::rename(share / "att/l1", share / "att/l1.aside");
  fs::create_symlink(victim, share / "att/l1");
  auto reply = call("transfer_items",
                    {{"paneId", "left"},
                     {"tabId", left_tab},
                     {"fileNames", {"doc.txt"}},
                     {"destPath", std::string("ssh://") + testing::SshServer::kAlias + (share / "att/l1/l2").string()},
                     {"operation", "copy"},
                     {"policy", "error"},
                     {"opId", "swapped"}});
  EXPECT_FALSE(reply.ok && reply.value["errors"].empty()) << reply.value.dump();
  EXPECT_EQ(testing::capture(private_files), before);
}

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

// A copy inside the server is written under a hidden work name and takes its name only when complete: a
// process killed while copying leaves no partial file under the final name. The work file it left goes
// when a later process of its configuration connects to the server; nothing it did not record making
// goes, whatever its name says: other machines', users' and live processes' work names, names of an
// earlier boot, and folders planted under such names (with a link inside to the user's private files).
TEST_F(SshCommandsTest, ACopyOnTheServerLeavesNoPartialFileAndItsLeftoversAreSwept) {
  namespace fs = std::filesystem;
  using testing::quoted;
  const auto src = server_->remote / "inside-src", dest = server_->remote / "inside-dest";
  fs::create_directories(src);
  fs::create_directories(dest);
  testing::sh("head -c 1G /dev/zero > " + quoted((src / "big").string()));
  testing::write(src / "small", "small");
  const std::string host = std::string("ssh://") + testing::SshServer::kAlias;

  // Another process copies the big file on the server and is killed while the copy is under way.
  const Json tab = {{"paneId", "left"}, {"tabId", "tab-1"}};
  Json change = tab;
  change["newPath"] = host + src.string();
  change["onUpdate"] = "$channel";
  Json job = tab;
  job.update({{"opId", "killed"},
              {"fileNames", {"big"}},
              {"destPath", host + dest.string()},
              {"operation", "copy"},
              {"policy", "error"}});
  const auto script = folder / "script.json", log = folder / "invoke.log";
  std::ofstream(script) << Json::array({{{"command", "init_state"}},
                                        {{"command", "change_dir"}, {"args", change}},
                                        {{"command", "transfer_items"}, {"args", job}}})
                               .dump();
  const auto start = [&] {
    return static_cast<pid_t>(std::stol(testing::capture(
        std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " + quoted((folder / "other-config").string()) +
        " " + quoted(script.string()) + " > " + quoted(log.string()) + " 2>&1 & echo $!")));
  };
  auto copying = [&] {
    for (const auto& e : fs::directory_iterator(dest))
      if (std::error_code ec; fs::file_size(e.path(), ec) > 0 && !ec) return true;
    return false;
  };
  // Gone, or ended and not yet reaped.
  auto ended = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
  };
  // The other process connects by itself: started again when its connection timed out.
  pid_t pid = 0;
  for (int attempt = 1;; ++attempt) {
    pid = start();
    ASSERT_TRUE(testing::eventually([&] { return copying() || ended(pid); }, std::chrono::seconds(120)))
        << testing::capture("cat " + quoted(log.string()));
    if (copying()) break;
    const std::string said = testing::capture("cat " + quoted(log.string()));
    ASSERT_TRUE(attempt < kConnectAttempts && timed_out(said)) << "the copy ended before writing anything: " << said;
  }
  testing::kill_hard(pid);
  server_->kill_sessions();  // the server ends the killed client's session as a dropped connection

  auto there = testing::names_in(dest);
  ASSERT_EQ(there.size(), 1u);
  const std::string left = *there.begin();
  ASSERT_TRUE(left.starts_with(".tovrel-copy-" + std::to_string(pid) + "-")) << left;

  // Entries the killed process did not make, under names of the same shape: another machine's, one
  // that reads as this machine's earlier boot, another user's, a live process's, the older form, and
  // folders named as leftovers that another user planted, one with a link inside to the user's private
  // folder. The stamp is "<machine>.<boot>.<uid>.<start>" between the second and the third dash after
  // the kind.
  const auto stamp_at = left.find('-', std::string(".tovrel-copy-").size()) + 1;
  const auto boot_at = left.find('.', stamp_at) + 1;
  const auto uid_at = left.find('.', boot_at) + 1;
  auto altered = [&](std::size_t at) {
    std::string name = left;
    name[at] = name[at] == '0' ? '1' : '0';
    return name;
  };
  const std::string other_machine = altered(stamp_at), earlier_boot = altered(boot_at);
  const std::string other_user = left.substr(0, uid_at) + "4242" + left.substr(left.find('.', uid_at));
  const std::string live = platform::leftovers::stamped_work_name(platform::leftovers::kCopy);
  const std::string older_form = ".tovrel-copy-" + std::to_string(pid) + "-Abc123";
  std::string planted = earlier_boot, planted_own = earlier_boot;
  planted.back() = planted.back() == 'a' ? 'b' : 'a';
  planted_own.back() = planted_own.back() == 'c' ? 'd' : 'c';
  for (const auto& name : {other_machine, earlier_boot, other_user, live, older_form, std::string("notes.txt")})
    testing::write(dest / name, "kept?");
  const auto secret = server_->remote / "private";
  testing::write(secret / "keys/id", "private key");
  testing::write(secret / "notes", "private");
  for (const auto& name : {planted, planted_own}) {
    for (int i = 0; i < 300; ++i) testing::write(dest / name / ("f" + std::to_string(i)), "planted");
    fs::create_directory_symlink(secret, dest / name / "sub");
  }
  testing::sh("chown -R 65534:65534 " + quoted((dest / planted).string()) + " && chmod 0777 " +
              quoted((dest / planted).string()));
  auto listing = [&](const fs::path& root) {
    return testing::capture("cd " + quoted(root.string()) + " && find . -printf '%y %p %s %u %i\\n' | sort");
  };
  const std::string secret_before = listing(secret), planted_before = listing(dest / planted),
                    planted_own_before = listing(dest / planted_own);

  // A later process of the same configuration removes the leftover when it connects, and its own
  // upload into the folder leaves everything else alone.
  Json next = tab;
  next.update({{"opId", "next"},
               {"fileNames", {"small"}},
               {"destPath", host + dest.string()},
               {"operation", "copy"},
               {"policy", "error"}});
  std::ofstream(script) << Json::array({{{"command", "init_state"}},
                                        {{"command", "change_dir"}, {"args", change}},
                                        {{"command", "transfer_items"}, {"args", next}}})
                               .dump();
  for (int attempt = 1;; ++attempt) {
    const std::string said =
        testing::capture(std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
                         quoted((folder / "other-config").string()) + " " + quoted(script.string()) + " 2>&1");
    if (said.find("\"names\":[\"small\"]") != std::string::npos) break;
    ASSERT_TRUE(attempt < kConnectAttempts && timed_out(said)) << said;
  }
  EXPECT_EQ(testing::names_in(dest), (std::set<std::string>{"small", other_machine, earlier_boot, other_user, live,
                                                            older_form, "notes.txt", planted, planted_own}));
  EXPECT_EQ(testing::capture("cat " + quoted((dest / "small").string())), "small");
  EXPECT_EQ(listing(secret), secret_before);
  EXPECT_EQ(listing(dest / planted), planted_before);
  EXPECT_EQ(listing(dest / planted_own), planted_own_before);
}

}  // namespace
}  // namespace tovrel
