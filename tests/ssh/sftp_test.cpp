// The SFTP back end against a real sshd on a loopback port, through the router as the program uses it.
// What the back end did is checked on the server with ssh and the system's own tools over the same
// connection settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "router/forwarding.hpp"
#include "router/vfs_router.hpp"
#include "ssh/remote_fs.hpp"
#include "ssh/sftp_copy.hpp"
#include "support/late_after_check.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/sshd.hpp"
#include "support/wait.hpp"
#include "support/watched_upload.hpp"

namespace tovrel::ssh {
namespace {

namespace fs = std::filesystem;
using testing::quoted;

class SftpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::SshServer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sshd-" + std::to_string(::getpid())));
    server_->enter();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    folder_ = server_->remote / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    router_ = router::VfsRouter::create();
    auto connected = router_->ensure_connected(router::Location(at("")));
    ASSERT_TRUE(connected) << connected.error().message;
  }
  void TearDown() override {
    (void)router_->disconnect(testing::SshServer::kAlias);
    fs::remove_all(folder_);
  }

  // The location of a path under this test's folder on the server.
  std::string at(const std::string& rel) const {
    return std::string("ssh://") + testing::SshServer::kAlias +
           (rel.empty() ? folder_.string() : (folder_ / rel).string());
  }
  std::string remote(const std::string& rel) const { return (folder_ / rel).string(); }
  // A command run here on the server's files (the server is this machine), for checks that need no
  // ssh of their own: every ssh command starts the user's login shell on the server, which can be slow.
  static std::string sh(const std::string& command) { return testing::capture(command + " 2>/dev/null"); }
  // The first word of `sha256sum` of a file of this test's folder.
  std::string sha_on_server(const std::string& rel) const {
    auto out = sh("sha256sum " + quoted(remote(rel)));
    return out.substr(0, out.find(' '));
  }
  static std::string sha_here(const fs::path& file) {
    auto out = testing::capture("sha256sum " + quoted(file.string()));
    return out.substr(0, out.find(' '));
  }
  static std::string random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }
  static void put(const fs::path& file, const std::string& data) { std::ofstream(file, std::ios::binary) << data; }

  Result<void> write_remote(const std::string& rel, const std::string& data) {
    auto writer = TRY(router_->get_writer(router::Location(at(rel)), {}));
    TRY(writer->write(std::as_bytes(std::span(data.data(), data.size())), {}));
    return writer->shutdown({});
  }
  Result<std::string> read_remote(const std::string& rel) {
    auto reader = TRY(router_->get_reader(router::Location(at(rel)), {}));
    std::string out;
    std::vector<std::byte> buf(10000);
    for (;;) {
      auto n = TRY(reader->read(buf, {}));
      if (n == 0) return out;
      out.append(reinterpret_cast<const char*>(buf.data()), n);
    }
  }

  static testing::SshServer* server_;
  fs::path folder_;
  std::shared_ptr<router::VfsRouter> router_;
};

testing::SshServer* SftpTest::server_ = nullptr;

using testing::LateAfterCheck;

TEST_F(SftpTest, BrowsesReadsAndWritesFiles) {
  fs::create_directories(folder_ / "dir");
  put(folder_ / "dir" / "inside", "x");
  const std::string exact = random_bytes(65536 * 2);
  put(folder_ / "exact.bin", exact);
  put(folder_ / "empty", "");
  fs::create_symlink("dir", folder_ / "to-dir");
  fs::create_symlink("nowhere", folder_ / "dangling");

  auto listed = router_->list_dir(router::Location(at("")), {});
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const auto& m : *listed) names.push_back(m.name + (m.is_dir ? "/" : "") + (m.is_symlink ? "@" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"dir/", "to-dir/@", "dangling@", "empty", "exact.bin"}));
  EXPECT_EQ(listed->front().path, at("dir"));
  EXPECT_EQ(server_->run("find " + quoted(remote("")) + " -mindepth 1 -maxdepth 1 | wc -l"), "5\n");

  // Reading: a file whose length is a multiple of the chunk, and an empty one.
  EXPECT_EQ(*read_remote("exact.bin"), exact);
  EXPECT_EQ(*read_remote("empty"), "");
  auto missing = router_->get_reader(router::Location(at("nope")), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot open tovrel-test:" + remote("nope") + ": no such file or directory");

  // Writing: the server holds exactly the bytes written once the writer is shut down.
  const std::string data = random_bytes(700 * 1024 + 3);
  ASSERT_TRUE(write_remote("new.bin", data));
  EXPECT_EQ(server_->run("sha256sum < " + quoted(remote("new.bin"))).substr(0, 64), sha_here(folder_ / "new.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "new.bin"), data.size());
  // A writer never opens an existing name: the file keeps its bytes.
  auto again = router_->get_writer(router::Location(at("exact.bin")), {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("cannot create tovrel-test:" + remote("exact.bin") + ": "));
  EXPECT_EQ(*read_remote("exact.bin"), exact);

  auto meta = router_->meta(router::Location(at("to-dir")), {});
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_dir && meta->is_symlink);
  auto stat = router_->stat(router::Location(at("to-dir")), {});
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->link_target, "dir");
  EXPECT_EQ(stat->owner, std::to_string(::geteuid()));
  EXPECT_EQ(router_->tree_size(router::Location(at("")), {}).files,
            6u);  // inside, exact.bin, empty, new.bin, two links
  auto home = router_->canonicalize(router::Location("ssh://tovrel-test/~"), {});
  ASSERT_TRUE(home) << home.error().message;
  const std::string pwd = server_->run("pwd");
  EXPECT_EQ(*home, "ssh://tovrel-test" + pwd.substr(0, pwd.size() - 1));
  EXPECT_TRUE(router_->usage(router::Location(at("")), {}).has_value());
}

TEST_F(SftpTest, ChangesEntriesWithoutEverReplacingOne) {
  put(folder_ / "a", "first");
  put(folder_ / "b", "second");
  fs::create_directories(folder_ / "tree" / "sub");
  put(folder_ / "tree" / "sub" / "f", "f");
  fs::create_symlink(folder_ / "tree", folder_ / "tree-link");

  // Rename and move refuse an existing target, and the server's plain RENAME would too.
  auto onto = router_->rename(router::Location(at("a")), router::Location(at("b")), {});
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().message, "tovrel-test:" + remote("b") + " already exists");
  EXPECT_EQ(sh("cat " + quoted(remote("a")) + " " + quoted(remote("b"))), "firstsecond");
  auto moved_onto = router_->move_item(router::Location(at("a")), router::Location(at("b")), vfs::Progress::make(), {});
  ASSERT_FALSE(moved_onto);
  auto plain = RemoteSSHFS::connect({"tovrel-test", "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE((*plain)->sftp().rename(remote("a"), remote("b"), {}));  // the request itself refuses it
  EXPECT_EQ(sh("cat " + quoted(remote("b"))), "second");
  (*plain)->close();

  ASSERT_TRUE(router_->rename(router::Location(at("a")), router::Location(at("c")), {}));
  auto into_itself = router_->move_item(router::Location(at("tree")), router::Location(at("tree/sub/tree")),
                                        vfs::Progress::make(), {});
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().message, "cannot put " + remote("tree") + " inside itself");

  auto existing_dir = router_->create_dir(router::Location(at("tree")), {});
  ASSERT_FALSE(existing_dir);
  EXPECT_EQ(existing_dir.error().message, "tovrel-test:" + remote("tree") + " already exists");
  ASSERT_TRUE(router_->create_dir(router::Location(at("made")), {}));
  ASSERT_TRUE(router_->create_file(router::Location(at("made/empty")), std::nullopt, {}));
  ASSERT_TRUE(router_->symlink(router::Location(at("c")), router::Location(at("made/link")), {}));
  EXPECT_EQ(sh("readlink " + quoted(remote("made/link"))), remote("c") + "\n");
  ASSERT_TRUE(router_->set_mode(router::Location(at("c")), 0100640, {}));
  EXPECT_EQ(sh("stat -c %a " + quoted(remote("c"))), "640\n");

  // Deleting a link to a folder removes the link only; a folder needs the recursive flag.
  ASSERT_TRUE(router_->delete_item(router::Location(at("tree-link")), true, {}));
  EXPECT_TRUE(fs::exists(folder_ / "tree" / "sub" / "f"));
  EXPECT_FALSE(router_->delete_item(router::Location(at("tree")), false, {}));
  ASSERT_TRUE(router_->delete_item(router::Location(at("tree")), true, {}));
  EXPECT_EQ(sh("ls -A " + quoted(remote(""))), "b\nc\nmade\n");
  auto gone = router_->delete_item(router::Location(at("tree")), true, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "cannot read tovrel-test:" + remote("tree") + ": no such file or directory");
  auto trash = router_->trash({at("c")}, {});
  ASSERT_FALSE(trash);
}

TEST_F(SftpTest, AwkwardNamesWorkEndToEnd) {
  const std::vector<std::string> names = {"with space", "quote'\"", "new\nline", std::string("\xff\xfe bytes"),
                                          "-leading"};
  for (const auto& name : names) put(folder_ / name, "content of " + name);
  auto listed = router_->list_dir(router::Location(at("")), {});
  ASSERT_TRUE(listed);
  std::set<std::string> seen;
  for (const auto& m : *listed) seen.insert(m.name);
  EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
  for (const auto& name : names) {
    EXPECT_EQ(*read_remote(name), "content of " + name);
    auto copied =
        router_->copy_file(router::Location(at(name)), router::Location(at(name + ".copy")), vfs::Progress::make(), {});
    ASSERT_TRUE(copied) << copied.error().message;
    ASSERT_TRUE(router_->rename(router::Location(at(name + ".copy")), router::Location(at(name + ".moved")), {}));
  }
  // The server's own listing, NUL-separated, holds every name twice: the original and the renamed copy.
  auto found =
      server_->run("cd " + quoted(remote("")) + " && find . -mindepth 1 -printf '%P\\0' | sort -z | tr '\\0' '/'");
  std::string expected;
  std::vector<std::string> all;
  for (const auto& n : names) {
    all.push_back(n);
    all.push_back(n + ".moved");
  }
  std::ranges::sort(all);
  for (const auto& n : all) expected += n + "/";
  EXPECT_EQ(found, expected);
  for (const auto& name : names) ASSERT_TRUE(router_->delete_item(router::Location(at(name + ".moved")), false, {}));
}

TEST_F(SftpTest, CopiesInsideTheServerKeepTreesModesAndTimes) {
  fs::create_directories(folder_ / "src" / "inner");
  put(folder_ / "src" / "inner" / "big", random_bytes(3 * 1024 * 1024 + 5));
  put(folder_ / "src" / "small", "s");
  fs::create_symlink("inner/big", folder_ / "src" / "link");
  fs::create_symlink("missing", folder_ / "src" / "dangling");
  ::chmod((folder_ / "src" / "small").c_str(), 0604);
  ::chmod((folder_ / "src" / "inner").c_str(), 0750);
  sh("touch -d '2001-02-03 04:05:06' " + quoted(remote("src/small")) + " " + quoted(remote("src/inner")));

  auto progress = vfs::Progress::make();
  auto copied = router_->copy_file(router::Location(at("src")), router::Location(at("dst")), progress, {});
  ASSERT_TRUE(copied) << copied.error().message;
  const std::string listing = "find . -printf '%P %y %m %s %l\\n' | sort";
  EXPECT_EQ(sh("cd " + quoted(remote("dst")) + " && " + listing), sh("cd " + quoted(remote("src")) + " && " + listing));
  EXPECT_EQ(sha_on_server("dst/inner/big"), sha_on_server("src/inner/big"));
  EXPECT_EQ(sh("stat -c %Y " + quoted(remote("dst/small")) + " " + quoted(remote("dst/inner"))),
            sh("stat -c %Y " + quoted(remote("src/small")) + " " + quoted(remote("src/inner"))));
  EXPECT_GE(progress->done.load(), 3u * 1024 * 1024);

  auto onto = router_->copy_file(router::Location(at("src/small")), router::Location(at("dst/small")),
                                 vfs::Progress::make(), {});
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().message, "tovrel-test:" + remote("dst/small") + " already exists");
  auto into = router_->copy_file(router::Location(at("src")), router::Location(at("src/inner/again")),
                                 vfs::Progress::make(), {});
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error().message, "cannot put " + remote("src") + " inside itself");
  EXPECT_FALSE(fs::exists(folder_ / "src" / "inner" / "again"));
}

TEST_F(SftpTest, TransfersBetweenLocalFoldersAndTheServer) {
  const fs::path here = fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sftp-local-" + std::to_string(::getpid()));
  fs::remove_all(here);
  fs::create_directories(here / "tree" / "sub");
  put(here / "tree" / "sub" / "file", random_bytes(1024 * 1024 + 17, 3));
  put(here / "tree" / "top", "top");

  auto up = router_->copy_file(router::Location("local://" + (here / "tree").string()), router::Location(at("up")),
                               vfs::Progress::make(), {});
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(server_->run("sha256sum < " + quoted(remote("up/sub/file"))).substr(0, 64),
            sha_here(here / "tree" / "sub" / "file"));
  auto down = router_->copy_file(router::Location(at("up")), router::Location("local://" + (here / "down").string()),
                                 vfs::Progress::make(), {});
  ASSERT_TRUE(down) << down.error().message;
  EXPECT_EQ(sha_here(here / "down" / "sub" / "file"), sha_here(here / "tree" / "sub" / "file"));
  EXPECT_EQ(testing::capture("cat " + quoted((here / "down" / "top").string())), "top");

  // A full remote disk: a clear error, and no partial file left behind.
  put(here / "big", random_bytes(3 * 1024 * 1024, 5));
  const std::string full_target =
      std::string("ssh://") + testing::SshServer::kAlias + (server_->small / "big").string();
  auto full = router_->copy_file(router::Location("local://" + (here / "big").string()), router::Location(full_target),
                                 vfs::Progress::make(), {});
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().message.find("cannot write tovrel-test:" + (server_->small / "big").string()),
            std::string::npos)
      << full.error().message;
  EXPECT_EQ(sh("ls -A " + quoted(server_->small.string())), "");
  fs::remove_all(here);
}

TEST_F(SftpTest, AStreamedTreeKeepsEveryFilesExactModeAndLeavesNoWorkFiles) {
  const fs::path here = fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sftp-modes-" + std::to_string(::getpid()));
  fs::remove_all(here);
  fs::create_directories(here / "tree");
  // Modes a umask would cut (group write), a set-user-id bit that a write after the change would clear,
  // a file written in one request, one of several, and an empty one.
  struct Case {
    const char* name;
    std::size_t size;
    fs::perms mode;
  };
  const Case cases[] = {{"group-write", 2048, fs::perms(0664)},
                        {"setuid", 3 * 65536 + 5, fs::perms(04755)},
                        {"private", 1, fs::perms(0600)},
                        {"empty", 0, fs::perms(0640)}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    put(here / "tree" / c.name, random_bytes(c.size, seed++));
    fs::permissions(here / "tree" / c.name, c.mode);
  }
  auto up = router_->copy_file(router::Location("local://" + (here / "tree").string()), router::Location(at("up")),
                               vfs::Progress::make(), {});
  ASSERT_TRUE(up) << up.error().message;
  auto down = router_->copy_file(router::Location(at("up")), router::Location("local://" + (here / "down").string()),
                                 vfs::Progress::make(), {});
  ASSERT_TRUE(down) << down.error().message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sh("stat -c %a " + quoted(remote(std::string("up/") + c.name))),
              testing::capture("stat -c %a " + quoted((here / "tree" / c.name).string())));
    EXPECT_EQ(sha_on_server(std::string("up/") + c.name), sha_here(here / "tree" / c.name));
    EXPECT_EQ(sha_here(here / "down" / c.name), sha_here(here / "tree" / c.name));
  }
  EXPECT_EQ(sh("ls -A " + quoted(remote("up"))), "empty\ngroup-write\nprivate\nsetuid\n");
  fs::remove_all(here);
}

TEST_F(SftpTest, AServerKilledDuringADownloadLeavesNoPartialFileAndTheNextRequestReconnects) {
  sh("truncate -s 200M " + quoted(remote("huge")));
  const fs::path here = fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sftp-kill-" + std::to_string(::getpid()));
  fs::remove_all(here);
  fs::create_directories(here);
  auto progress = vfs::Progress::make();
  auto copy = std::async(std::launch::async, [&] {
    return router_->copy_file(router::Location(at("huge")), router::Location("local://" + (here / "huge").string()),
                              progress, {});
  });
  ASSERT_TRUE(testing::eventually([&] { return progress->done.load() > 8u * 1024 * 1024; }, std::chrono::seconds(60)));
  server_->kill_sessions();
  auto result = copy.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("Connection to tovrel-test lost"), std::string::npos) << result.error().message;
  EXPECT_FALSE(fs::exists(here / "huge"));
  EXPECT_EQ(router_->remote_state(router::Location(at("")))->connected, false);
  // The next use connects again.
  ASSERT_TRUE(router_->ensure_connected(router::Location(at(""))));
  EXPECT_TRUE(router_->list_dir(router::Location(at("")), {}));
  fs::remove_all(here);
}

TEST_F(SftpTest, ConnectFailuresSayWhatWentWrong) {
  const std::string known = server_->ssh_dir / "known_changed";
  const std::string known_before = testing::capture("cat " + quoted(known));
  struct Case {
    const char* alias;
    std::string start;
  } cases[] = {
      {testing::SshServer::kWrongKey, std::string("Authentication to ") + testing::SshServer::kWrongKey},
      {testing::SshServer::kChanged, std::string("The host key of ") + testing::SshServer::kChanged},
      {"no-such-host.invalid", "Cannot find no-such-host.invalid: "},
  };
  for (const auto& c : cases) {
    auto connected = router_->ensure_connected(router::Location(std::string("ssh://") + c.alias + "/"));
    ASSERT_FALSE(connected) << c.alias;
    EXPECT_TRUE(connected.error().message.starts_with(c.start)) << connected.error().message;
    // ssh's own line ends do not reach the sentence.
    EXPECT_EQ(connected.error().message.find('\r'), std::string::npos) << connected.error().message;
    EXPECT_FALSE(router_->pools.ssh.get(c.alias));
  }
  EXPECT_EQ(testing::capture("cat " + quoted(known)), known_before);
}

TEST_F(SftpTest, EverySshCommandEndsItsOptionsBeforeTheDestination) {
  fs::remove(server_->calls());
  auto direct = RemoteSSHFS::connect({"tovrel-test", "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(direct) << direct.error().message;
  (void)(*direct)->tools();  // a script run
  (*direct)->close();
  std::ifstream log(server_->calls());
  std::vector<std::vector<std::string>> calls(1);
  for (std::string line; std::getline(log, line);) {
    if (line == "--end--")
      calls.emplace_back();
    else
      calls.back().push_back(line);
  }
  calls.pop_back();
  ASSERT_FALSE(calls.empty());
  for (const auto& argv : calls) {
    auto dest = std::ranges::find(argv, "tovrel-test");
    ASSERT_NE(dest, argv.end());
    ASSERT_NE(dest, argv.begin());
    EXPECT_EQ(*(dest - 1), "--");
  }
}

// A login that writes more to standard error than a pipe holds neither hides the server's tools nor
// keeps a content search from ending: the probe and the search read their answers whatever else ssh
// writes.
TEST_F(SftpTest, ServerSearchAnswersPastALoginThatFillsStandardError) {
  put(folder_ / "one.txt", "needle\n");
  auto fs = RemoteSSHFS::connect({testing::SshServer::kNoisy, "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(fs) << fs.error().message;
  auto tools = (*fs)->tools();
  EXPECT_TRUE(tools.find);
  ASSERT_TRUE(tools.grep);

  auto grep = (*fs)->grep_on_host("needle");
  ASSERT_TRUE(grep);
  grep->files.send((folder_ / "one.txt").string());
  grep->files.close();
  std::stop_source stop;  // a guard against a search that never ends
  auto hits = std::async(std::launch::async, [&] {
    std::vector<std::string> paths;
    while (auto hit = grep->hits->next(stop.get_token())) {
      if (*hit) {
        paths.push_back((*hit)->path);
      } else if (stop.stop_requested()) {
        break;
      }
    }
    return paths;
  });
  if (hits.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the content search did not end";
    stop.request_stop();
  }
  EXPECT_EQ(hits.get(), std::vector<std::string>{(folder_ / "one.txt").string()});
  (*fs)->close();
}

TEST_F(SftpTest, SearchOnTheServerFindsWhatFindAndGrepFind) {
  fs::create_directories(folder_ / "a" / "b");
  fs::create_directories(folder_ / ".hidden");
  put(folder_ / "a" / "one.txt", "needle here\nno\nneedle again\n");
  put(folder_ / "a" / "b" / "two.txt", "nothing\n");
  put(folder_ / ".hidden" / "three.txt", "needle\n");
  put(folder_ / "a" / "b" / "it's.txt", "needle\n");
  auto fs = RemoteSSHFS::connect({"tovrel-test", "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(fs);
  auto tools = (*fs)->tools();
  ASSERT_TRUE(tools.find && tools.grep);

  auto walk = (*fs)->walk_on_host(folder_.string(), {});
  ASSERT_TRUE(walk);
  std::set<std::string> walked;
  while (auto item = (*walk)->next({})) {
    ASSERT_TRUE(*item) << item->error().message;
    if (auto* entries = std::get_if<std::vector<vfs::HostEntry>>(&**item))
      for (const auto& e : *entries) walked.insert(e.meta.path);
  }
  std::set<std::string> found;
  std::istringstream lines(
      server_->run("find " + quoted(folder_.string()) + " -mindepth 1 -name '.*' -prune -o -print"));
  for (std::string line; std::getline(lines, line);) found.insert(line);
  EXPECT_EQ(walked, found);

  auto grep = (*fs)->grep_on_host("need(le)");
  ASSERT_TRUE(grep);
  for (const auto& path : found) grep->files.send(path);
  grep->files.close();
  std::set<std::string> hits;
  while (auto hit = grep->hits->next({})) {
    ASSERT_TRUE(*hit);
    hits.insert((*hit)->path);
    if ((*hit)->path.ends_with("one.txt")) {
      EXPECT_EQ((*hit)->count, 2u);
    }
  }
  std::set<std::string> grepped;
  std::istringstream files(server_->run("grep -rlE 'need(le)' --exclude-dir='.*' " + quoted(folder_.string())));
  for (std::string line; std::getline(files, line);) grepped.insert(line);
  EXPECT_EQ(hits, grepped);
  EXPECT_EQ(grep->searched->load(), found.size());

  // A pattern that begins with "-" is a pattern, not an option; a NUL cannot be sent at all.
  put(folder_ / "a" / "dash.txt", "x -v y\n");
  auto dash = (*fs)->grep_on_host("-v");
  ASSERT_TRUE(dash);
  dash->files.send((folder_ / "a" / "dash.txt").string());
  dash->files.send((folder_ / "a" / "b" / "two.txt").string());
  dash->files.close();
  std::vector<std::string> dashed;
  while (auto hit = dash->hits->next({})) dashed.push_back((*hit)->path);
  EXPECT_EQ(dashed, std::vector<std::string>{(folder_ / "a" / "dash.txt").string()});
  EXPECT_FALSE((*fs)->grep_on_host(std::string("ne\0edle", 7)));
  EXPECT_FALSE((*fs)->walk_on_host(folder_.string() + "\nrm -rf /", {}));
  (*fs)->close();
}

// The file a process of this machine holds open, by the links of /proc/*/fd.
bool held_open(const fs::path& file) {
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec))
      if (fs::read_symlink(fd.path(), ec) == file) return true;
  }
  return false;
}

TEST_F(SftpTest, AnUploadIsCompleteOnlyOnceTheServerClosedTheFile) {
  const std::string data = random_bytes(2 * 1024 * 1024);
  auto writer = router_->get_writer(router::Location(at("up.bin")), {});
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(data.data(), data.size())), {}));
  ASSERT_TRUE((*writer)->shutdown({}));
  // The server answered the close before shutdown returned: nothing holds the file open any more.
  EXPECT_FALSE(held_open(folder_ / "up.bin"));
  EXPECT_EQ(fs::file_size(folder_ / "up.bin"), data.size());
  // A full disk surfaces as the upload's error, not as a success.
  auto full = router_->get_writer(
      router::Location(std::string("ssh://tovrel-test") + (server_->small / "full.bin").string()), {});
  ASSERT_TRUE(full);
  Result<void> wrote = (*full)->write(std::as_bytes(std::span(data.data(), data.size())), {});
  if (wrote) wrote = (*full)->write(std::as_bytes(std::span(data.data(), data.size())), {});
  if (wrote) wrote = (*full)->shutdown({});
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().message.starts_with("cannot write tovrel-test:" + (server_->small / "full.bin").string()))
      << wrote.error().message;
  full->reset();
  sh("rm -f " + quoted((server_->small / "full.bin").string()));
}

// The count of an upload follows the WRITEs the server answered, not the requests sent ahead of them:
// with ssh's connection held at a gate in front of the server it stays short of the whole, and a cut
// upload never reads as complete.
TEST_F(SftpTest, AnUploadCountsWhatTheServerAnswered) {
  constexpr std::uint64_t kGate = 2 << 20, kSize = 24 << 20;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "opened");
    testing::GatedProxy proxy(server_->port, kGate);
    std::ofstream(server_->ssh_dir / "config.d" / "gated")
        << "Host tovrel-gated\n  HostName 127.0.0.1\n  Port " << proxy.port << "\n  User " << server_->user
        << "\n  IdentityFile " << (server_->ssh_dir / "id_test").string()
        << "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n";
    auto gated = RemoteSSHFS::connect({"tovrel-gated", "127.0.0.1", "", 22, std::nullopt}, {});
    ASSERT_TRUE(gated) << gated.error().message;
    const std::string name = remote(cut ? "cut.bin" : "whole.bin");
    testing::expect_count_follows_the_server(
        proxy, kGate, [&] { return (*gated)->get_writer(name, {}); }, kSize, 512 << 10, cut);
    if (!cut) {
      EXPECT_EQ(fs::file_size(folder_ / "whole.bin"), kSize);
    }
    (*gated)->close();
  }
  fs::remove(server_->ssh_dir / "config.d" / "gated");
}

// Work files and work folders are private from their making: only their owner may read a file being
// uploaded. A placed file takes the permissions it was given, or else those the server gives a new file.
TEST_F(SftpTest, WorkEntriesArePrivateFromTheirMaking) {
  auto fs = RemoteSSHFS::connect({testing::SshServer::kAlias, "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(fs) << fs.error().message;
  const auto mask = std::stoul(server_->run("umask"), nullptr, 8);
  char usual[8];
  std::snprintf(usual, sizeof usual, "%lo\n", 0666 & ~mask);
  struct Case {
    const char* name;
    std::optional<std::uint32_t> mode;
    std::string placed;
  };
  for (const Case& c : {Case{"given", 0640, "640\n"}, Case{"usual", std::nullopt, usual}}) {
    SCOPED_TRACE(c.name);
    auto opened = (*fs)->get_controlled_writer(remote(c.name), {});
    ASSERT_TRUE(opened) << opened.error().message;
    auto& writer = opened->first;
    if (c.mode) {
      EXPECT_TRUE(writer->take_mode(*c.mode));
    }
    const std::string data = random_bytes(200000);
    ASSERT_TRUE(writer->write(std::as_bytes(std::span(data.data(), data.size())), {}));
    EXPECT_EQ(sh("find " + quoted(folder_.string()) + " -name '.tovrel-*' -printf '%m\\n'"), "600\n");
    ASSERT_EQ(testing::error_of(writer->shutdown({})), "ok");
    EXPECT_EQ(sh("stat -c %a " + quoted(remote(c.name))), c.placed);
  }
  ASSERT_EQ(testing::error_of((*fs)->create_private_dir(remote("work"), {})), "ok");
  EXPECT_EQ(sh("stat -c %a " + quoted(remote("work"))), "700\n");
  (*fs)->close();
}

TEST_F(SftpTest, AServerSideCopyTakesWhatTheSourceGainedSinceItWasInspected) {
  const std::string data = random_bytes(3 * 1024 * 1024 + 5, 11);
  put(folder_ / "growing", data);
  auto direct = RemoteSSHFS::connect({"tovrel-test", "127.0.0.1", "", 22, std::nullopt}, {});
  ASSERT_TRUE(direct);
  auto& sftp = (*direct)->sftp();
  ASSERT_TRUE(sftp.has_extension("copy-data"));
  auto from = sftp.open(remote("growing"), kOpenRead, {});
  auto to = (*direct)->create_new(remote("copy"), {});
  ASSERT_TRUE(from && to);
  // Inspected when it held only its first megabyte.
  Attrs inspected;
  inspected.size = 1024 * 1024;
  SftpCopy copy(*direct);
  auto progress = vfs::Progress::make();
  auto copied = copy.on_server(remote("growing"), *from, remote("copy"), *to, inspected, *progress, {});
  ASSERT_TRUE(copied) << copied.error().message;
  ASSERT_TRUE(sftp.close_handle(*to, {}));
  ASSERT_TRUE(sftp.close_handle(*from, {}));
  EXPECT_EQ(sha_on_server("copy"), sha_on_server("growing"));
  EXPECT_EQ(progress->done.load(), data.size());
  (*direct)->close();
}

// A move from the server to a local folder removes its source entry by entry: what another client adds
// or rewrites just before the removal stays on the server and is named in the answer, beside a whole
// copy; an untouched source goes entirely.
TEST_F(SftpTest, AMovedSourceKeepsWhatAnotherClientAddsJustBeforeItsRemoval) {
  const fs::path here = fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sftp-moved-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> late;
    const char* kept;  // what the answer names, below this test's folder; none for an untouched source
    const char* left;  // what stays of the source, as find prints it
  };
  const Case cases[] = {
      {"file in the moved folder", [](const fs::path& src) { put(src / "late.txt", "theirs"); }, "src/late.txt",
       "src d\nsrc/late.txt f\n"},
      {"file in a subfolder", [](const fs::path& src) { put(src / "sub/late.txt", "theirs"); }, "src/sub/late.txt",
       "src d\nsrc/sub d\nsrc/sub/late.txt f\n"},
      {"empty subfolder", [](const fs::path& src) { fs::create_directory(src / "late"); }, "src/late",
       "src d\nsrc/late d\n"},
      {"file rewritten", [](const fs::path& src) { put(src / "x.txt", "rewritten by someone else"); }, "src/x.txt",
       "src d\nsrc/x.txt f\n"},
      {"untouched", [](const fs::path&) {}, nullptr, ""},
  };
  vfs::install_move_stamper(&LateAfterCheck::capture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(here);
    fs::create_directories(here);
    fs::create_directories(folder_ / "src/sub");
    put(folder_ / "src/x.txt", "hello\n");
    put(folder_ / "src/sub/deep.txt", "deep");
    LateAfterCheck::late = [&] { c.late(folder_ / "src"); };

    auto moved = router_->move_item(router::Location(at("src")), router::Location("local://" + (here / "dst").string()),
                                    vfs::Progress::make(), {});
    if (c.kept) {
      ASSERT_FALSE(moved);
      const std::string named = std::string(testing::SshServer::kAlias) + ":" + remote(c.kept) +
                                " changed since its metadata was captured; leave it intact and review the change "
                                "before retrying; original kept";
      EXPECT_TRUE(moved.error().message.ends_with("the original could not be removed: " + named))
          << moved.error().message;
    } else {
      ASSERT_TRUE(moved) << moved.error().message;
    }
    EXPECT_EQ(sh("cd " + quoted(folder_.string()) + " && (find src -printf '%p %y\\n' | sort)"), c.left);
    EXPECT_EQ(sh("cd " + quoted((here / "dst").string()) + " && find . -type f | sort"), "./sub/deep.txt\n./x.txt\n");
    fs::remove_all(folder_ / "src");
  }
  LateAfterCheck::late = nullptr;
  vfs::install_move_stamper({});
  fs::remove_all(here);
}

// The processes of the server's sessions that wait in the open of a FIFO for a writer.
std::set<pid_t> waiting_for_a_writer(const testing::SshServer& server) {
  std::set<pid_t> out;
  for (pid_t pid : server.session_processes()) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    if (where == "wait_for_partner") out.insert(pid);
  }
  return out;
}

// Lets a reader that waits in the FIFO's open go on.
void release_readers(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

TEST_F(SftpTest, AnOpenStuckOnAFifoHoldsNeitherTheOtherCallsNorTheServersProcess) {
  using namespace std::chrono_literals;
  fs::create_directories(folder_ / "other");
  put(folder_ / "other" / "kept.txt", "kept");
  const fs::path fifo = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The session ends either way: closed by a disconnect, or let go by the last call that held it.
  for (const bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "disconnected" : "let go");
    ASSERT_TRUE(router_->ensure_connected(router::Location(at(""))));
    auto session = router_->pools.ssh.get(testing::SshServer::kAlias);
    auto* calls = dynamic_cast<router::Forwarding<router::SshSession>*>(session.get());
    ASSERT_NE(calls, nullptr);
    auto stuck = std::dynamic_pointer_cast<RemoteSSHFS>(calls->inner());
    ASSERT_NE(stuck, nullptr);
    // What a read sends when a FIFO takes the file's place between its STAT and its OPEN: the server's
    // OPEN waits for a writer, and the server answers nothing else meanwhile.
    std::stop_source cancel;
    auto opening = std::async(std::launch::async,
                              [&] { return stuck->sftp().open(fifo.string(), kOpenRead, cancel.get_token()); });
    std::set<pid_t> waiting;
    ASSERT_TRUE(testing::eventually(
        [&] {
          std::this_thread::sleep_for(50ms);
          waiting = waiting_for_a_writer(*server_);
          return !waiting.empty();
        },
        30s));

    // A listing of another folder and a read of a file there, sent now, wait behind the OPEN until the
    // session counts as stuck, and are answered by a new one; later calls go there at once.
    auto listing = std::async(std::launch::async, [&] { return router_->list_dir(router::Location(at("other")), {}); });
    auto reading = std::async(std::launch::async, [&] { return read_remote("other/kept.txt"); });
    if (listing.wait_for(kUnansweredLimit + 30s) != std::future_status::ready ||
        reading.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "a call waited behind the OPEN";
      release_readers(fifo);
    }
    auto listed = listing.get();
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "kept.txt");
    auto read = reading.get();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "kept");
    EXPECT_NE(opening.wait_for(0s), std::future_status::ready) << "the OPEN was answered";
    EXPECT_NE(calls->inner(), stuck);
    EXPECT_TRUE(router_->exists(router::Location(at("other/kept.txt")), {}));

    // A cancel ends the OPEN's wait; the server still waits in it.
    cancel.request_stop();
    ASSERT_EQ(opening.wait_for(30s), std::future_status::ready);
    auto opened = opening.get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, SftpError::Kind::cancelled);
    EXPECT_EQ(waiting_for_a_writer(*server_), waiting);

    // Once the stuck session ends, so does the server's process that waited in the OPEN.
    if (disconnect) {
      ASSERT_TRUE(router_->disconnect(testing::SshServer::kAlias));
      stuck.reset();
    } else {
      stuck.reset();
    }
    const bool ended = testing::eventually(
        [&] {
          std::this_thread::sleep_for(50ms);
          return std::ranges::none_of(waiting, [](pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); });
        },
        60s);
    EXPECT_TRUE(ended) << "the server's process still waits in the OPEN";
    if (!ended) release_readers(fifo);
    EXPECT_TRUE(fs::is_fifo(fifo));
    session.reset();
    (void)router_->disconnect(testing::SshServer::kAlias);
  }
}

}  // namespace
}  // namespace tovrel::ssh
