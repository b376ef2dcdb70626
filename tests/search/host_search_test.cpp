// Searches of a folder on an SSH server through the dispatcher, against a real sshd started for this
// binary: run on the server by its own find and grep, or through SFTP listings and reads when the query
// asks for that or the server's tools fail, and the same sets as `find` and `grep` run over ssh on the
// same folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/search_updates.hpp"
#include "support/shell.hpp"
#include "support/sshd.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::quoted;
using tovrel::testing::SshServer;

namespace {

// The paths a NUL-separated listing names.
std::set<std::string> nul_separated(const std::string& text) {
  std::set<std::string> out;
  std::size_t start = 0;
  for (auto nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
    out.insert(text.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

class HostSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SshServer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("sshd-search-" + std::to_string(::getpid())));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "host-search-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    home_scope.emplace((work / "home").string());
    server_->enter();
    tree = server_->remote / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(tree);
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [this](const Json&) { return streamed.channel(); };
    Json state = ok("init_state");
    tab = state["left_pane"]["tabs"][0]["id"];
  }
  void TearDown() override {
    app.reset();
    ::setenv("PATH", saved_path.c_str(), 1);
    home_scope.reset();
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::remove_all(work, ec);
  }

  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, tovrel::testing::call_command(*app, name, std::move(args)));
  }
  static std::string location(const fs::path& p, const char* alias = SshServer::kAlias) {
    return std::string("ssh://") + alias + p.string();
  }
  void open_tree(const char* alias = SshServer::kAlias) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", location(tree, alias)}, {"onUpdate", "ch"}});
  }
  Json args(Json query, const std::string& op) {
    return {{"paneId", "left"}, {"tabId", tab},  {"query", std::move(query)},
            {"opId", op},       {"fresh", true}, {"onUpdate", "ch"}};
  }
  // Runs a search to its end; the server paths of its hits, and its answer in `answer`.
  std::set<std::string> search(Json query, const std::string& op, Json* answer = nullptr,
                               const char* alias = SshServer::kAlias) {
    Json a = ok("search_stream", args(std::move(query), op));
    if (answer) *answer = a["last"];
    std::set<std::string> out;
    const std::string prefix = std::string("ssh://") + alias;
    for (const auto& u : streamed.ended(op, a))
      for (const auto& h : u["hits"]) {
        std::string p = h["file"]["path"];
        EXPECT_TRUE(p.starts_with(prefix)) << p;
        out.insert(p.substr(prefix.size()));
      }
    return out;
  }
  // What the server's own tools print for a command run over ssh, NUL-separated.
  std::set<std::string> on_server(const std::string& command) { return nul_separated(server_->run(command)); }

  // A small tree with the names that trouble shells and parsers.
  void make_tree() {
    auto put = [&](const fs::path& rel, const std::string& data) {
      fs::create_directories((tree / rel).parent_path());
      tovrel::testing::write(tree / rel, data);
    };
    put("docs/Report one.txt", "first line\nthe needle is here\n");
    put("docs/it's a report.md", "NEEDLE in capitals\n");
    put("docs/-rf report", "needle after a dash\n");
    put("docs/deep/er/report\nwith newline.txt", "a needle in a newline name\n");
    put("docs/plain.txt", "nothing to see\n");
    put("docs/Café.txt", "café au lait\n");
    put("docs/menu.txt", "CAFE NOIR\n");
    put(".hidden/report.txt", "needle hidden away\n");
    put("node_modules/pkg/report.js", "needle in an ignored folder\n");
    put("binary.dat", std::string("needle\0binary", 13));
    for (int i = 0; i < 70; ++i) put("many/f" + std::to_string(i) + ".txt", i % 10 == 0 ? "needle\n" : "hay\n");
    fs::create_symlink("docs/Report one.txt", tree / "link to report");
  }

  struct Case {
    std::string name;
    Json query;
    std::string peer;  // the same search by find and grep on the server, printing NUL-separated paths
  };
  // Queries over make_tree's tree, each with its peer.
  std::vector<Case> cases() const {
    const std::string root = quoted(tree.string());
    const std::string pruned = " -mindepth 1 \\( -name '.*' -o -name node_modules \\) -prune -o";
    return {
        {"name",
         {{"text", "report"}, {"ignore", {"node_modules"}}},
         "find " + root + pruned + " -iname '*report*' -print0"},
        {"literal content",
         {{"content", "needle"}, {"case_sensitive", true}, {"ignore", {"node_modules"}}},
         "find " + root + pruned + " -type f -exec grep -lIZ -e needle -- {} +"},
        {"case-insensitive content",
         {{"content", "needle"}, {"ignore", {"node_modules"}}},
         "find " + root + pruned + " -type f -exec grep -lIZi -e needle -- {} +"},
        {"accents in content",
         {{"content", "cafe"}, {"ignore", {"node_modules"}}},
         "find " + root + pruned + " -type f -exec grep -lIZiE -e 'caf(e|é)' -- {} +"},
        {"content and name",
         {{"text", "report"}, {"content", "needle"}, {"case_sensitive", false}, {"ignore", {"node_modules"}}},
         "find " + root + pruned + " -type f -iname '*report*' -exec grep -lIZi -e needle -- {} +"},
        {"hidden, nothing ignored",
         {{"content", "needle"}, {"case_sensitive", true}, {"hidden", true}, {"ignore", Json::array()}},
         "find " + root + " -type f -exec grep -lIZ -e needle -- {} +"},
    };
  }

  static SshServer* server_;
  fs::path work, tree;
  std::string saved_path;
  std::optional<tovrel::testing::HomeScope> home_scope;
  tovrel::testing::NoEvents events;
  tovrel::testing::SearchUpdates streamed;
  std::unique_ptr<app::Headless> app;
  std::string tab;
};

SshServer* HostSearch::server_ = nullptr;

}  // namespace

TEST_F(HostSearch, TheServerFindsWhatFindAndGrepFind) {
  make_tree();
  open_tree();
  // Each case once on the server and once through SFTP: the same set, and only the first on the host.
  int n = 0;
  for (const auto& c : cases()) {
    const auto expected = on_server(c.peer);
    ASSERT_FALSE(expected.empty()) << c.name;
    for (bool host : {true, false}) {
      SCOPED_TRACE(c.name + (host ? " on the host" : " through SFTP"));
      Json query = c.query;
      query["host_tools"] = host;
      query["limit"] = 10000;
      Json answer;
      const std::string op = "op" + std::to_string(n++);
      EXPECT_EQ(search(query, op, &answer), expected);
      EXPECT_EQ(answer["status"], "complete");
      EXPECT_EQ(answer["on_host"], host);
      if (query.contains("content")) {
        EXPECT_EQ(answer["searched"], answer["to_search"]);
      }
    }
  }
}

TEST_F(HostSearch, ContentHitsCarryTheServersLines) {
  std::string many;
  for (int i = 1; i <= 150; ++i) many += "needle " + std::to_string(i) + "\n";
  tovrel::testing::write(tree / "many.txt", many);
  tovrel::testing::write(tree / "long.txt", "x" + std::string(1000, 'y') + " needle\n");
  open_tree();
  const Json reply = ok("search_stream", args({{"content", "needle"}, {"host_tools", true}, {"limit", 100}}, "lines"));
  std::map<std::string, Json> hits;
  for (const auto& u : streamed.ended("lines", reply))
    for (const auto& h : u["hits"]) hits[h["file"]["name"]] = h;
  ASSERT_TRUE(hits.contains("many.txt"));
  // 100 matching lines at most per file, the first 5 listed; a line is cut to 240 characters.
  EXPECT_EQ(hits["many.txt"]["lines"].size(), 5u);
  EXPECT_EQ(hits["many.txt"]["lines"][0]["line"], 1);
  EXPECT_EQ(hits["many.txt"]["lines"][0]["text"], "needle 1");
  EXPECT_EQ(hits["many.txt"]["more"], 95);
  ASSERT_TRUE(hits.contains("long.txt"));
  EXPECT_EQ(hits["long.txt"]["lines"][0]["text"].get<std::string>().size(), 240u);
  EXPECT_TRUE(hits["long.txt"]["reference"].get<std::string>().starts_with("@search/lines/"));
}

TEST_F(HostSearch, CancellingStopsTheServerSearch) {
  // Enough files that the search is still running when it is cancelled.
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 100; ++f)
      tovrel::testing::write(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "needle\n");
  open_tree();
  auto running = std::async(std::launch::async, [&] {
    return ok("search_stream", args({{"content", "needle"}, {"host_tools", true}, {"limit", 10000}}, "stop"));
  });
  ASSERT_TRUE(streamed.wait_first("stop"));
  ok("cancel_operation", {{"opId", "stop"}});
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(running.get()["last"]["status"], "cancelled");
}

TEST_F(HostSearch, AServerWhoseFindAndGrepFailIsSearchedThroughSftp) {
  // The server's find answers the tool probe and then fails the walk; its grep fails the probe.
  make_tree();
  open_tree(SshServer::kBroken);
  int n = 0;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto expected = on_server(c.peer);  // the working tools, over the working alias
    ASSERT_FALSE(expected.empty());
    Json query = c.query;
    query["host_tools"] = true;
    query["limit"] = 10000;
    Json answer;
    EXPECT_EQ(search(query, "broken" + std::to_string(n++), &answer, SshServer::kBroken), expected);
    EXPECT_EQ(answer["status"], "complete");
    EXPECT_EQ(answer["on_host"], false);
    EXPECT_EQ(answer["warnings"], Json::array()) << answer.dump();
  }
  // The walk was asked of the server before the search fell back: a one-line script went to its shell.
  std::ifstream log(server_->calls());
  std::string line;
  bool broken = false, scripted = false;
  while (std::getline(log, line)) {
    if (line == SshServer::kBroken) broken = true;
    if (broken && line.starts_with("sh -c ")) scripted = true;
    if (line == "--end--") broken = false;
  }
  EXPECT_TRUE(scripted);
}

TEST_F(HostSearch, TheServersGrepSearchesOnlyRegularFiles) {
  // Beside the file that matches: a FIFO without a writer (a plain open of it waits for ever), a socket,
  // a device, and a link to a device; each of them holds the word in its name.
  tovrel::testing::write(tree / "a.txt", "the needle\n");
  ASSERT_EQ(::mkfifo((tree / "needle pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (tree / "needle socket").string();
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::mknod((tree / "needle device").c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0);  // as /dev/null
  fs::create_symlink("/dev/zero", tree / "needle device link");
  open_tree();
  // The server's tools are the default.
  auto running = std::async(std::launch::async, [&] {
    return tovrel::testing::call_command(*app, "search_stream",
                                         args({{"content", "needle"}, {"limit", 100}}, "special"));
  });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the search waited on the FIFO";
    // A writer lets the waiting open go on, so that the search can end.
    int fd = ::open((tree / "needle pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  const Json reply = tovrel::testing::expect_answer("search_stream", running.get());
  const Json& answer = reply["last"];
  ::close(sock);
  EXPECT_EQ(answer["status"], "complete");
  EXPECT_EQ(answer["on_host"], true);
  std::set<std::string> names;
  for (const auto& u : streamed.ended("special", reply))
    for (const auto& h : u["hits"]) names.insert(h["file"]["name"].get<std::string>());
  EXPECT_EQ(names, std::set<std::string>{"a.txt"});
  // The FIFO, the socket and the device were never opened; a link is not searched at all.
  EXPECT_EQ(answer["content_skipped"], 3) << answer.dump();
  EXPECT_EQ(answer["to_search"], 4);
  EXPECT_EQ(answer["searched"], 4);
  EXPECT_TRUE(fs::is_fifo(tree / "needle pipe"));
}
