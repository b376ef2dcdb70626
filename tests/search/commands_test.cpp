// Searches driven by name through the dispatcher on real folders: streamed results and their batches,
// reuse of a tab's walk and of snapshot indexes (counted as folder opens with inotify), cancelling and
// stopping, special files, the "@search/" references of file commands, and the library commands. The
// results on a generated tree of 150,000 files are checked against `fdfind` and `rg`.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/processors.hpp"
#include "support/search_updates.hpp"
#include "support/shared_tree.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

// Counts the opens of folders inside one folder (and of the folder itself), as inotify reports them.
class FolderOpens {
 public:
  explicit FolderOpens(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR), 0);
  }
  ~FolderOpens() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_ISDIR) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

// The paths of a set of hits' entries (local locations as native paths).
std::set<std::string> paths_of(const std::vector<Json>& updates) {
  std::set<std::string> out;
  for (const auto& u : updates)
    for (const auto& h : u["hits"]) {
      std::string p = h["file"]["path"];
      out.insert(p.starts_with("local://") ? p.substr(8) : p);
    }
  return out;
}

std::set<std::string> lines_of(const std::string& command) {
  std::set<std::string> out;
  for (auto line : nonempty_lines(capture(command))) {
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    out.insert(line);
  }
  return out;
}

// The generated tree of 150,000 files: 150 folders of 10 folders of 100 files, with mixed-case,
// accented, Cyrillic and hidden names, hidden folders, ".git" and "node_modules" folders, and a few
// files whose contents hold the texts searched for. Made once for every test process of the build.
class BigTree {
 public:
  static fs::path root() {
    static fs::path made = tovrel::testing::shared_tree("search-tree", files());
    return made;
  }

 private:
  static std::vector<tovrel::testing::TreeFile> files() {
    std::vector<tovrel::testing::TreeFile> out;
    out.reserve(150'001);
    std::size_t n = 0;
    for (int a = 0; a < 150; ++a) {
      std::string top = a % 30 == 7   ? ".hidden" + std::to_string(a)
                        : a % 10 == 3 ? "Ünïcode-" + std::to_string(a)
                                      : "Dir" + std::to_string(a);
      for (int b = 0; b < 10; ++b) {
        std::string sub = b == 9 && a % 5 == 0 ? (a % 2 ? ".git" : "node_modules") : "sub" + std::to_string(b);
        const std::string dir = top + "/" + sub + "/";
        for (int c = 0; c < 100; ++c, ++n) {
          std::string name;
          if (n % 37 == 0)
            name = "Report-" + std::to_string(n) + ".md";
          else if (n % 101 == 0)
            name = "my_REPORT_" + std::to_string(n) + ".txt";
          else if (n % 211 == 0)
            name = "rèport" + std::to_string(n) + ".txt";
          else if (n % 307 == 0)
            name = "отчёт report " + std::to_string(n) + ".log";
          else if (n % 50 == 0)
            name = ".report" + std::to_string(n);
          else
            name = "f" + std::to_string(n) + (n % 3 ? ".txt" : ".dat");
          std::string data;
          if (n % 53 == 0)
            data = "line one\nneedle in the haystack\n";
          else if (n % 97 == 0)
            data = "NEEDLE upper\n";
          else if (n % 131 == 0)
            data = "Café au lait\n";
          else if (n % 173 == 0)
            data = "plain cafe\n";
          else if (n % 199 == 0)
            data = "日本語のテキスト\n";
          else if (n % 1009 == 0)
            data = std::string("\0needle binary\n", 15);
          else if (n % 7 == 0)
            data = "lorem ipsum dolor sit amet\n";
          out.push_back({dir + name, std::move(data)});
        }
      }
    }
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("x\nneedle sixteen\n")) {
      utf16 += ch;
      utf16 += '\0';
    }
    out.push_back({"Dir0/utf16.txt", std::move(utf16)});
    return out;
  }
};

class SearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "search-commands-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
    home = work / "home";
    folder = work / "folder";
    fs::create_directories(home / ".local/share/Trash/files");
    fs::create_directories(home / ".local/share/Trash/info");
    ::chmod((home / ".local/share/Trash").c_str(), 0700);
    fs::create_directories(folder);
    home_scope.emplace(home.string());
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [this](const Json&) { return streamed.channel(); };
    Json state = ok("init_state");
    left = state["left_pane"]["tabs"][0]["id"];
    right = state["right_pane"]["tabs"][0]["id"];
  }
  void TearDown() override {
    app.reset();
    home_scope.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  commands::Reply call(const std::string& name, Json args) {
    return tovrel::testing::call_command(*app, name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, call(name, std::move(args)));
  }
  std::string failure(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump().substr(0, 300);
    return r.ok ? "" : r.value["message"].get<std::string>();
  }
  void open(const std::string& pane, const std::string& tab, const fs::path& dir) {
    ok("change_dir", {{"paneId", pane}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json args(Json query, const std::string& op, bool fresh = false) {
    return {{"paneId", "left"}, {"tabId", left},  {"query", std::move(query)},
            {"opId", op},       {"fresh", fresh}, {"onUpdate", "ch"}};
  }
  // Runs a search to its end: its last update (the answer), and every update of it in `updates`, the
  // last one included. The answer counts the updates the channel carried before it.
  Json search(Json query, const std::string& op, std::vector<Json>* updates = nullptr, bool fresh = false) {
    Json reply = ok("search_stream", args(std::move(query), op, fresh));
    std::vector<Json> all = streamed.ended(op, reply);
    EXPECT_EQ(reply["updates"], all.size() - 1);
    if (updates) *updates = std::move(all);
    return reply["last"];
  }

  fs::path work, home, folder;
  std::optional<tovrel::testing::HomeScope> home_scope;
  tovrel::testing::NoEvents events;
  tovrel::testing::SearchUpdates streamed;
  std::unique_ptr<app::Headless> app;
  std::string left, right;
};

}  // namespace

// ---- against fdfind and rg on 150,000 files ----------------------------------------------------------

// The tree the tests below read, as `find` counts it (ctest makes it before them, once per run).
TEST(BigTreeFixture, HoldsEveryFileAndFolder) {
  const std::string r = quoted(BigTree::root().string());
  EXPECT_EQ(capture("find " + r + " -type f | wc -l"), "150001\n");
  EXPECT_EQ(capture("find " + r + " -mindepth 1 -type d | wc -l"), "1650\n");
}

TEST_F(SearchCommands, NamesMatchFdfindOnTheBigTree) {
  const fs::path r = BigTree::root();
  open("left", left, r);
  const std::string root = quoted(r.string());
  struct Case {
    Json query;
    std::string fd;        // the matching fdfind options
    std::string accented;  // fdfind options for what accent folding adds (empty: nothing)
  };
  const Case cases[] = {
      // Case-insensitive "contains" also folds accents (rèport matches report): fdfind only folds case,
      // so the accented spellings are added from a second fdfind run.
      {{{"text", "report"}, {"limit", 10000}},
       "--no-ignore -E .git -E node_modules -i -F report",
       "--no-ignore -E .git -E node_modules -i 'r[eè]port'"},
      {{{"text", "*.MD"}, {"mode", "glob"}, {"hidden", true}, {"ignore", Json::array()}, {"limit", 10000}},
       "--no-ignore -H -i -g '*.MD'",
       ""},
      {{{"text", "ünïcode"}, {"kind", "folders"}, {"limit", 10000}},
       "--no-ignore -E .git -E node_modules -t d -i -F ünïcode",
       ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::vector<Json> updates;
    Json answer = search(c.query, "names-" + std::to_string(i++), &updates);
    EXPECT_EQ(answer["status"], "complete") << answer.dump();
    auto expected = lines_of("cd " + root + " && fdfind " + c.fd + " --absolute-path 2>/dev/null");
    if (!c.accented.empty()) {
      auto more = lines_of("cd " + root + " && fdfind " + c.accented + " --absolute-path 2>/dev/null");
      expected.insert(more.begin(), more.end());
    }
    EXPECT_GT(expected.size(), 10u) << c.fd;
    EXPECT_EQ(paths_of(updates), expected) << c.query.dump();
  }
}

TEST_F(SearchCommands, ContentsMatchRgOnTheBigTree) {
  const fs::path r = BigTree::root();
  open("left", left, r);
  const std::string rg = "cd " + quoted(r.string()) + " && rg -uu -l --no-messages ";
  struct Case {
    Json query;
    std::string rg;
    std::string accented;
  };
  // Hidden entries on and nothing ignored, as `rg -uu`. Files that begin with a NUL byte are skipped by
  // both; the UTF-16 file with a byte-order mark is searched by both.
  const Case cases[] = {
      {{{"content", "needle"}}, "-i -F needle", ""},
      {{{"content", "日本語"}}, "-F 日本語", ""},
      // Accent folding: "cafe" also finds "Café", which rg -i does not; added from a second rg run.
      {{{"content", "cafe"}}, "-i -F cafe", "-i -F café"},
  };
  int i = 0;
  for (auto c : cases) {
    c.query["hidden"] = true;
    c.query["ignore"] = Json::array();
    c.query["limit"] = 10000;
    std::vector<Json> updates;
    Json answer = search(c.query, "contents-" + std::to_string(i++), &updates);
    EXPECT_EQ(answer["status"], "complete") << answer.dump();
    auto expected = lines_of(rg + c.rg + " | sed 's|^|" + r.string() + "/|'");
    if (!c.accented.empty()) {
      auto more = lines_of(rg + c.accented + " | sed 's|^|" + r.string() + "/|'");
      expected.insert(more.begin(), more.end());
    }
    EXPECT_GT(expected.size(), 10u) << c.rg;
    EXPECT_EQ(paths_of(updates), expected) << c.query.dump();
    EXPECT_EQ(answer["searched"], answer["to_search"]);
  }
}

// ---- streaming, cancelling, reuse -------------------------------------------------------------------

TEST_F(SearchCommands, HitsStreamInBatchesWhileTheWalkRuns) {
  const fs::path r = BigTree::root();
  open("left", left, r);
  std::vector<Json> updates;
  Json answer = search({{"text", "f1"}, {"limit", 10000}}, "stream", &updates, true);
  ASSERT_GE(updates.size(), 2u);
  // Updates go out before the walk has finished, none with more than 64 hits, the last one (the answer)
  // included; the updates before the answer are all still running.
  EXPECT_FALSE(updates.front()["walk_done"]);
  for (const auto& u : updates) EXPECT_LE(u["hits"].size(), 64u);
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_EQ(updates[i]["status"], "running");
  std::size_t total = 0;
  std::set<std::string> references;
  for (const auto& u : updates)
    for (const auto& h : u["hits"]) {
      ++total;
      references.insert(h["reference"]);
    }
  EXPECT_EQ(total, 10000u);  // the limit
  EXPECT_EQ(answer["status"], "result_limit");
  EXPECT_TRUE(references.contains("@search/stream/0"));
  EXPECT_TRUE(references.contains("@search/stream/9999"));
}

TEST_F(SearchCommands, CancellingOrStoppingEndsTheSearch) {
  const fs::path r = BigTree::root();
  open("left", left, r);
  // Cancelling the operation: the answer says "cancelled", no failure.
  auto running = std::async(std::launch::async, [&] {
    return call("search_stream", args({{"content", "zzz"}}, "c1", true));
  });
  ASSERT_TRUE(streamed.wait_first("c1"));
  ok("cancel_operation", {{"opId", "c1"}});
  auto reply = running.get();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["last"]["status"], "cancelled");
  // stop_search stops the tab's walk; the request ends with the walk's "cancelled".
  auto walking = std::async(std::launch::async, [&] {
    return call("search_stream", args({{"text", "zzz"}}, "c2", true));
  });
  ASSERT_TRUE(streamed.wait_first("c2"));
  ok("stop_search", {{"tabId", left}});
  auto stopped = walking.get();
  ASSERT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value["last"]["status"], "cancelled");
  EXPECT_LT(stopped.value["last"]["scanned"].get<std::uint64_t>(), 150'000u);
  ok("stop_search", {{"tabId", "tab-nothing"}});  // a tab without a walk is no error
}

TEST_F(SearchCommands, ASecondQueryOfTheTabReusesItsWalk) {
  write(folder / "a/alpha.txt", "x");
  write(folder / "b/beta.txt", "x");
  open("left", left, folder);
  FolderOpens opens(folder);
  search({{"text", "alpha"}}, "r1");
  const int first = opens.count();
  EXPECT_GE(first, 1);
  write(folder / "gamma.txt", "x");
  std::vector<Json> updates;
  search({{"text", "gamma"}}, "r2", &updates);
  EXPECT_EQ(opens.count(), first);  // the walk of r1 served r2: no folder was read again
  EXPECT_TRUE(paths_of(updates).empty());
  search({{"text", "gamma"}}, "r3", &updates, true);
  EXPECT_GT(opens.count(), first);
  EXPECT_EQ(paths_of(updates), (std::set<std::string>{(folder / "gamma.txt").string()}));
  // Another option of the walk key (hidden) walks again.
  const int before = opens.count();
  search({{"text", "gamma"}, {"hidden", true}}, "r4");
  EXPECT_GT(opens.count(), before);
}

TEST_F(SearchCommands, SnapshotIndexServesSearchesWithoutWalking) {
  write(folder / "a/alpha.txt", "x");
  write(folder / ".h/alpha-hidden.txt", "x");
  open("left", left, folder);
  EXPECT_EQ(failure("search_stream", args({{"text", "alpha"}, {"engine", "index"}}, "i0")),
            "Build a snapshot index for this folder first");
  Json count = ok("build_search_index", {{"paneId", "left"}, {"tabId", left}, {"opId", "b1"}});
  EXPECT_EQ(count, 4);
  const auto file =
      work / "config/indexes" /
      (nonempty_lines(capture("printf %s " + quoted(local_uri(folder)) + " | sha256sum")).at(0).substr(0, 64) +
       ".json");
  EXPECT_TRUE(fs::exists(file)) << file;
  write(folder / "a/alpha-late.txt", "x");
  FolderOpens opens(folder);
  std::vector<Json> updates;
  Json answer = search({{"text", "alpha"}, {"engine", "index"}}, "i1", &updates);
  EXPECT_EQ(opens.count(), 0);
  EXPECT_EQ(paths_of(updates), (std::set<std::string>{(folder / "a/alpha.txt").string()}));
  ASSERT_FALSE(answer["warnings"].empty());
  EXPECT_TRUE(answer["warnings"][0].get<std::string>().starts_with("Index snapshot from "));
  // A kind check comes after the snapshot; the index of another root is refused.
  EXPECT_EQ(failure("search_stream", args({{"kind", "file"}, {"engine", "index"}}, "i2", true)), "unknown entry type");
  fs::copy_file(file, work / "config/indexes" / (std::string(64, 'a') + ".json"));
  EXPECT_EQ(failure("build_search_index", {{"paneId", "left"},
                                           {"tabId", left},
                                           {"opId", "b2"},
                                           {"root", "zip://" + (folder / "x.zip").string() + "::/"}})
                .empty(),
            false);
}

TEST_F(SearchCommands, RequestsAreCheckedInOrder) {
  open("left", left, folder);
  struct Case {
    Json query;
    std::string message;
  };
  const Case cases[] = {
      {{{"kind", "Files"}}, "unknown entry type"},
      {{{"kind", "Files"}, {"engine", "x"}}, "unknown entry type"},
      {{{"engine", "x"}}, "Unknown search engine"},
      {{{"mode", "fuzzy"}}, "unknown matching mode"},
      {{{"text", std::string(4097, 'a')}}, "search pattern is too long"},
      {{{"ignore", {std::string(4097, 'a')}}}, "search pattern is too long"},
      {{{"content", "a\nb"}}, "the search text cannot contain a line break"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("search_stream", args(c.query, "bad")), c.message) << c.query.dump();
  EXPECT_EQ(failure("search_stream", args({{"limit", -1}}, "bad")).substr(0, 8), "invalid ");
  // A query limit of 0 gives one hit.
  write(folder / "one.txt", "x");
  write(folder / "two.txt", "x");
  std::vector<Json> updates;
  Json answer = search({{"limit", 0}}, "zero", &updates);
  EXPECT_EQ(answer["status"], "result_limit");
  EXPECT_EQ(paths_of(updates).size(), 1u);
}

// ---- the records of hits -----------------------------------------------------------------------------

// The process may mount in a mount namespace of its own, taken before any thread starts: a volume whose
// folders do not report their entries' kinds is mounted only there.
const bool kPrivateMounts = [] {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A small tree of every kind of entry (sizes and times set apart) searched by name, with and without
// filters on kind, size and time: each hit's record says what `find -L` says of the entry (the target
// of a link counts, a broken link is its own), the folder's entries are not counted, and the filters
// keep what `find` keeps. The same on a volume whose folders report no entry kinds (ext2 without file
// types), where every entry's kind comes from its status.
TEST_F(SearchCommands, HitsCarryTheirEntriesRecordsWithFiltersApplied) {
  ASSERT_TRUE(kPrivateMounts);
  const fs::path typeless = work / "typeless";
  fs::create_directories(typeless);
  const std::string image = (work / "typeless.img").string();
  ASSERT_EQ(std::system(("dd if=/dev/zero of=" + quoted(image) +
                         " bs=1M count=4 status=none && mkfs.ext2 -q -O "
                         "^filetype " +
                         quoted(image) + " && mount -o loop " + quoted(image) + " " + quoted(typeless.string()))
                            .c_str()),
            0);
  for (const fs::path& root : {folder, typeless}) {
    write(root / "item-small.txt", "tiny");
    write(root / "item-big.bin", std::string(5000, 'x'));
    write(root / "deeper/item-inner.txt", std::string(300, 'y'));
    write(root / "deeper/other.txt", "not named");
    fs::create_directories(root / "item-folder/sub");
    write(root / "item-folder/sub/x", "x");
    fs::create_symlink(root / "item-big.bin", root / "item-link-file");
    fs::create_symlink(root / "item-folder", root / "item-link-folder");
    fs::create_symlink(root / "missing", root / "item-link-broken");
    ::chmod((root / "item-small.txt").c_str(), 0640);
    capture("touch -d '2001-02-03 04:05:06.789' " + quoted((root / "item-big.bin").string()));
    capture("touch -d '2011-02-03 04:05:06.250' " + quoted((root / "deeper/item-inner.txt").string()));
    // What find says of each entry: path, then the record's fields.
    std::map<std::string, Json> told;
    for (const auto& line : nonempty_lines(
             capture("find -L " + quoted(root.string()) + " -mindepth 1 -printf '%p|%y|%s|%m|%T@\\n' 2>/dev/null"))) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
      ASSERT_EQ(f.size(), 5u) << line;
      const bool dir = f[1] == "d";
      const auto dot = f[4].find('.');
      const std::int64_t ms = std::stoll(f[4].substr(0, dot)) * 1000 + std::stoll(f[4].substr(dot + 1, 3));
      told[f[0]] = {{"is_dir", dir},
                    {"size", dir ? 0 : std::stoull(f[2])},
                    {"mode", std::stoul(f[3], nullptr, 8)},
                    {"modified", ms}};
    }
    for (const auto& line : nonempty_lines(capture("find " + quoted(root.string()) + " -type l")))
      told[line]["is_symlink"] = true;
    auto expected = [&](auto keep) {
      std::set<std::string> out;
      for (const auto& [path, t] : told)
        if (fs::path(path).filename().string().starts_with("item-") &&
            path.find("/item-link-folder/") == std::string::npos && keep(t))
          out.insert(path);
      return out;
    };
    struct Case {
      Json query;
      std::function<bool(const Json&)> keep;
    };
    const std::int64_t y2005 = 1'104'537'600'000;
    const Case cases[] = {
        {{{"text", "item-"}}, [](const Json&) { return true; }},
        {{{"text", "item-"}, {"kind", "folders"}}, [](const Json& t) { return t["is_dir"] == true; }},
        {{{"text", "item-"}, {"kind", "files"}}, [](const Json& t) { return t["is_dir"] == false; }},
        {{{"text", "item-"}, {"min_size", 100}}, [](const Json& t) { return t["size"].get<std::uint64_t>() >= 100; }},
        {{{"text", "item-"}, {"before", y2005}},
         [&](const Json& t) { return t["modified"].get<std::int64_t>() <= y2005; }},
        {{{"text", "ITEM"}, {"after", y2005}, {"kind", "files"}},
         [&](const Json& t) { return t["is_dir"] == false && t["modified"].get<std::int64_t>() >= y2005; }},
    };
    open("left", left, root);
    int i = 0;
    for (const auto& c : cases) {
      std::vector<Json> updates;
      const std::string op = root.filename().string() + "-" + std::to_string(i++);
      Json answer = search(c.query, op, &updates, true);
      EXPECT_EQ(answer["status"], "complete") << answer.dump();
      EXPECT_EQ(paths_of(updates), expected(c.keep)) << root << " " << c.query.dump();
      for (const auto& u : updates)
        for (const auto& h : u["hits"]) {
          const Json& file = h["file"];
          const std::string path = file["path"].get<std::string>().substr(8);
          ASSERT_TRUE(told.contains(path)) << path;
          const Json& t = told[path];
          EXPECT_EQ(file["is_dir"], t["is_dir"]) << path;
          EXPECT_EQ(file["is_symlink"], t.value("is_symlink", false)) << path;
          EXPECT_EQ(file["size"], t["size"]) << path;
          EXPECT_EQ(file["mode"], t["mode"]) << path;
          EXPECT_EQ(file["modified"], t["modified"]) << path;
          EXPECT_TRUE(file["child_count"].is_null()) << path;
          EXPECT_EQ(file["hidden"], false) << path;
          EXPECT_EQ(h["parent"], local_uri(fs::path(path).parent_path())) << path;
        }
    }
  }
  ::umount2(typeless.c_str(), MNT_DETACH);
}

// ---- special files, as an ordinary user --------------------------------------------------------------

TEST(SearchAsUser, SpecialFilesAreSkippedAndReported) {
  std::string tmpl = (fs::temp_directory_path() / "search-user-XXXXXX").string();
  const fs::path work = fs::canonical(::mkdtemp(tmpl.data()));
  ::chmod(work.c_str(), 0755);
  const fs::path home = work / "home", config = work / "config", tree = work / "tree";
  fs::create_directories(home / ".local/share");
  fs::create_directories(config);
  write(tree / "a/hit.txt", "a hit here\n");
  write(tree / "locked/hit.txt", "a hit here\n");
  ASSERT_EQ(::mkfifo((tree / "fifo-hit").c_str(), 0666), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (tree / "socket-hit").string();
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink(tree / "missing", tree / "dangling-hit");
  fs::create_symlink(tree, tree / "a/loop-hit");
  capture("chown -R 65534:65534 " + quoted(home.string()) + " " + quoted(config.string()) + " " +
          quoted(tree.string()));
  ::chmod((tree / "locked").c_str(), 0);

  auto command = [](const std::string& name, Json a) { return Json{{"command", name}, {"args", std::move(a)}}; };
  Json tab = {{"paneId", "left"}, {"tabId", "tab-1"}};
  Json cd = tab;
  cd["newPath"] = local_uri(tree);
  cd["onUpdate"] = "$channel";
  auto searching = [&](Json query, const std::string& op) {
    Json a = tab;
    a["query"] = std::move(query);
    a["opId"] = op;
    a["onUpdate"] = "$channel";
    return command("search_stream", a);
  };
  Json script = Json::array({command("init_state", Json::object()), command("change_dir", cd),
                             searching({{"content", "hit"}, {"hidden", true}}, "contents"),
                             searching({{"text", "hit"}, {"hidden", true}}, "names")});
  std::string raw;
  std::map<std::string, Json> answers;
  for (auto& j : tovrel::testing::invoke_as_nobody(home, config, work / "script.json", script, raw))
    if (j.value("command", "") == "search_stream" && j.contains("answer"))
      answers[j["answer"]["last"]["op_id"].get<std::string>()] = j;
  ::close(sock);
  ASSERT_EQ(answers.size(), 2u) << raw.substr(0, 3000);
  for (const auto& [op, a] : answers) {
    ASSERT_TRUE(a.contains("answer")) << a.dump();
    const Json& u = a["answer"]["last"];
    EXPECT_EQ(u["status"], "complete") << op;
    EXPECT_EQ(u["unreadable"], 1) << op;
    ASSERT_EQ(u["warnings"].size(), 1u) << op;
    EXPECT_TRUE(u["warnings"][0].get<std::string>().starts_with(local_uri(tree / "locked") + ": ")) << u.dump();
  }
  // The FIFO and the socket were skipped (never opened for reading), the links yield nothing.
  EXPECT_EQ(answers["contents"]["answer"]["last"]["content_skipped"], 2) << answers["contents"].dump();
  EXPECT_EQ(answers["contents"]["answer"]["last"]["to_search"], 3);
  ::chmod((tree / "locked").c_str(), 0755);
  fs::remove_all(work);
}

// ---- file commands on search results -----------------------------------------------------------------

// A whole process on two processors, as `taskset` starts it: a content search of a few small files
// takes few threads of its own beyond those the process starts anyway (`strace` counts them).
TEST_F(SearchCommands, ASmallContentSearchOnTwoProcessorsStartsFewThreads) {
  const auto allowed = tovrel::testing::allowed_processors();
  const std::string cpus =
      allowed.size() >= 2 ? std::to_string(allowed[0]) + "," + std::to_string(allowed[1]) : std::to_string(allowed[0]);
  for (int d = 0; d < 6; ++d)
    for (int f = 0; f < 5; ++f)
      write(folder / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
            f == 0 ? "some text\nA Needle here\n" : "some text\n");

  auto command = [](const std::string& name, Json a) { return Json{{"command", name}, {"args", std::move(a)}}; };
  const Json opening = {
      command("init_state", Json::object()),
      command("change_dir",
              {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(folder)}, {"onUpdate", "$channel"}})};
  Json searching = opening;
  searching.push_back(command("search_stream", {{"paneId", "left"},
                                                {"tabId", "tab-1"},
                                                {"opId", "small"},
                                                {"query", {{"content", "needle"}, {"hidden", true}}},
                                                {"onUpdate", "$channel"}}));
  // The threads a script's process started, and its output.
  auto threads = [&](const std::string& name, const Json& script, std::string& out) {
    const fs::path file = work / (name + ".json"), trace = work / (name + ".trace");
    std::ofstream(file) << script.dump();
    int status = -1;
    out = capture("env HOME=" + quoted(home.string()) + " taskset -c " + cpus +
                      " strace -f -qq -e trace=clone,clone3 -o " + quoted(trace.string()) + " " +
                      std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " +
                      quoted((work / ("config-" + name)).string()) + " " + quoted(file.string()) + " 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << out.substr(0, 2000);
    return std::stoi(capture("grep -c CLONE_THREAD " + quoted(trace.string()) + " || true"));
  };
  std::string out;
  const int base = threads("opening", opening, out);
  const int with_search = threads("searching", searching, out);
  // The search went through every file.
  Json answer;
  for (const auto& line : nonempty_lines(out))
    if (line[0] == '{') {
      Json j = Json::parse(line);
      if (j.value("command", "") == "search_stream" && j.contains("answer")) answer = j["answer"]["last"];
    }
  ASSERT_EQ(answer.value("status", ""), "complete") << out.substr(0, 3000);
  EXPECT_EQ(answer["searched"], 30);
  // The walk, its listings (two for each processor), the feeder, a reader, and room for timing: not
  // a listing and a reader for every processor of a big machine.
  EXPECT_LE(with_search - base, 12) << "opening " << base << ", with the search " << with_search;
}

TEST_F(SearchCommands, FileCommandsActOnSearchReferences) {
  write(folder / "deep/er/trash-me.txt", "t");
  write(folder / "deep/rename-me.txt", "r");
  write(folder / "deep/copy-me.txt", "c");
  const fs::path other = work / "other";
  fs::create_directories(other);
  open("left", left, folder);
  open("right", right, other);
  std::vector<Json> updates;
  search({{"text", "me.txt"}}, "s1", &updates);
  std::map<std::string, std::string> ref;
  for (const auto& u : updates)
    for (const auto& h : u["hits"]) ref[h["file"]["name"]] = h["reference"];
  ASSERT_EQ(ref.size(), 3u);
  auto on_left = [&](Json a) {
    a["paneId"] = "left";
    a["tabId"] = left;
    return a;
  };
  ok("trash_items", on_left({{"fileNames", {ref["trash-me.txt"]}}}));
  EXPECT_FALSE(fs::exists(folder / "deep/er/trash-me.txt"));
  EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/trash-me.txt"));
  ok("rename_item", on_left({{"fileName", ref["rename-me.txt"]}, {"newName", "renamed.txt"}}));
  EXPECT_TRUE(fs::exists(folder / "deep/renamed.txt"));
  ok("transfer_items", on_left({{"fileNames", {ref["copy-me.txt"]}},
                                {"destPath", local_uri(other)},
                                {"operation", "copy"},
                                {"policy", "error"},
                                {"opId", "t1"}}));
  EXPECT_TRUE(fs::exists(other / "copy-me.txt"));
  EXPECT_TRUE(fs::exists(folder / "deep/copy-me.txt"));
  // A changed hit and an expired one are refused.
  write(folder / "deep/copy-me.txt", "changed, longer");
  EXPECT_EQ(failure("trash_items", on_left({{"fileNames", {ref["copy-me.txt"]}}})),
            "search result changed; search again");
  search({{"text", "nothing"}}, "s2");
  EXPECT_EQ(failure("trash_items", on_left({{"fileNames", {ref["copy-me.txt"]}}})),
            "search result expired; search again");
}

// ---- the library ---------------------------------------------------------------------------------------

TEST_F(SearchCommands, SavedSearchesAndCollections) {
  write(folder / "x/keep-a.txt", "a");
  write(folder / "x/keep-b.txt", "b");
  open("left", left, folder);
  auto save = [&](const std::string& kind, const std::string& name, Json extra = Json::object()) {
    Json a = {{"kind", kind},   {"name", name}, {"paneId", "left"}, {"tabId", left}, {"fileNames", Json::array()},
              {"remove", false}};
    a.update(extra);
    return call("save_library_item", a);
  };
  EXPECT_EQ(ok("load_library").dump(), R"({"queries":{},"collections":{}})");
  EXPECT_FALSE(fs::exists(work / "config/library.json"));
  auto saved = save("query", "  Mine  ", {{"query", {{"text", "keep"}}}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value["queries"]["Mine"]["text"], "keep");
  EXPECT_EQ(save("query", "none").value["message"], "Missing query");
  EXPECT_EQ(save("thing", "x").value["message"], "Unknown library item");
  EXPECT_EQ(save("query", " ").value["message"], "Use a name between 1 and 120 bytes");
  std::string name120;
  for (int i = 0; i < 40; ++i) name120 += "語";
  EXPECT_TRUE(save("query", name120, {{"query", Json::object()}}).ok);
  EXPECT_EQ(save("query", name120 + "a", {{"query", Json::object()}}).value["message"],
            "Use a name between 1 and 120 bytes");

  // A collection from search results holds the real locations.
  std::vector<Json> updates;
  search({{"text", "keep"}}, "k1", &updates);
  std::vector<std::string> refs;
  for (const auto& u : updates)
    for (const auto& h : u["hits"]) refs.push_back(h["reference"]);
  ASSERT_EQ(refs.size(), 2u);
  auto coll = save("collection", "Picked", {{"fileNames", refs}});
  ASSERT_TRUE(coll.ok) << coll.value.dump();
  for (const auto& p : coll.value["collections"]["Picked"]) EXPECT_TRUE(p.get<std::string>().starts_with("local://"));
  Json hits = ok("open_collection", {{"name", "Picked"}, {"paneId", "left"}, {"tabId", left}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(hits[0]["reference"].get<std::string>().starts_with("@search/collection-"));
  // Its references work with file commands.
  ok("trash_items", {{"paneId", "left"}, {"tabId", left}, {"fileNames", {hits[0]["reference"]}}});
  // A link in a collection belongs to the folder it lies in, not to its target's.
  fs::create_directories(work / "elsewhere");
  write(work / "elsewhere/real.txt", "r");
  fs::create_symlink(work / "elsewhere/real.txt", folder / "x/alias.txt");
  fs::create_directory_symlink(work / "elsewhere", folder / "x/alias-dir");
  open("left", left, folder / "x");
  ASSERT_TRUE(save("collection", "Links", {{"fileNames", {"alias.txt", "alias-dir"}}}).ok);
  Json links = ok("open_collection", {{"name", "Links"}, {"paneId", "left"}, {"tabId", left}});
  ASSERT_EQ(links.size(), 2u);
  for (const auto& hit : links) {
    EXPECT_EQ(hit["parent"], "local://" + (folder / "x").string()) << hit.dump();
    EXPECT_TRUE(hit["file"]["is_symlink"].get<bool>()) << hit.dump();
  }
  open("left", left, folder);
  EXPECT_EQ(call("open_collection", {{"name", " Picked"}, {"paneId", "left"}, {"tabId", left}}).value["message"],
            "Collection no longer exists");
  EXPECT_FALSE(call("open_collection", {{"name", "Picked"}, {"paneId", "left"}, {"tabId", left}}).ok);
}

TEST_F(SearchCommands, TheItemLimitRefusesAdditionsOnly) {
  open("left", left, folder);
  // A library edited by hand to hold 205 items: removals still work (one at a time it shrinks), additions
  // are refused until it holds fewer than 200.
  Json doc = {{"queries", Json::object()}};
  for (int i = 0; i < 205; ++i) doc["queries"]["q" + std::to_string(i)] = Json::object();
  fs::create_directories(work / "config");
  std::ofstream(work / "config/library.json") << doc.dump();
  auto change = [&](const std::string& name, bool remove) {
    return call("save_library_item", {{"kind", "query"},
                                      {"name", name},
                                      {"query", Json::object()},
                                      {"paneId", "left"},
                                      {"tabId", left},
                                      {"fileNames", Json::array()},
                                      {"remove", remove}});
  };
  EXPECT_EQ(change("new", false).value["message"], "Library is limited to 200 items");
  auto removed = change("q0", true);
  ASSERT_TRUE(removed.ok) << removed.value.dump();
  EXPECT_EQ(removed.value["queries"].size(), 204u);
  EXPECT_TRUE(change("q1", false).ok);  // replacing an item adds nothing
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(change("q" + std::to_string(i), true).ok);
  EXPECT_EQ(ok("load_library")["queries"].size(), 199u);
  EXPECT_TRUE(change("new", false).ok);
  EXPECT_EQ(change("newer", false).value["message"], "Library is limited to 200 items");
}
