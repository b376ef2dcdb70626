// Navigation through the dispatcher, as the web view drives it: tests/tools/invoke runs the scripts
// against a headless backend, on real folders and a real configuration folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/transfer_support.hpp"
#include "core/json.hpp"
#include "support/shell.hpp"

namespace fs = std::filesystem;
using tovrel::Json;
using tovrel::testing::capture;
using tovrel::testing::names_in;
using tovrel::testing::quoted;

namespace {

// A folder of `count` entries: files, and one folder in a hundred (folders come twice in a local
// listing: first as entries, then with their child counts).
void make_big_folder(const fs::path& dir, int count) {
  // For a count of 100,000 this makes 1,000 empty folders (d0, d100, d200 and so on) and 99,000
  // empty files. The number makes each name unique.
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    std::string name = (dir / ((i % 100 == 0 ? "d" : "f") + std::to_string(i))).string();
    if (i % 100 == 0) {
      ::mkdir(name.c_str(), 0755);
    } else {
      // Each descriptor is closed straight away; holding them would soon reach the limit of open
      // files.
      int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ::close(fd);
    }
  }
}

// Each test has its own work folder with a home and a configuration folder in it. invoke() runs a
// script in a separate process, so state passes from one run to the next through those folders
// alone.
class NavigationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so it needs a string it can
    // change. It creates the folder with mode 0700, and the chmod after it lets the unprivileged
    // user of some tests enter.
    std::string tmpl = (fs::temp_directory_path() / "nav-commands-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
    home = work / "home";
    config = work / "config";
    fs::create_directories(home);
    fs::create_directories(config);
  }
  void TearDown() override {
    std::error_code ec;
    // Tests take permissions away, so each entry gets them back before the iterator steps into it.
    // Errors go to ec, as a failed cleanup should not hide the result of the test.
    for (auto& entry : fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec))
      ::chmod(entry.path().c_str(), 0755);
    fs::remove_all(work, ec);
  }

  // Runs a script; `as_nobody` runs invoke as uid and gid 65534.
  std::vector<Json> invoke(const Json& script, bool as_nobody = false) {
    // The counter gives each run within a test its own script file. The stream is a temporary, so
    // the file is written and closed before the command reads it.
    fs::path file = work / ("script-" + std::to_string(++scripts) + ".json");
    std::ofstream(file) << script.dump();
    ::chmod(file.c_str(), 0644);
    // The command starts from /, which the unprivileged user can enter even where the test's own
    // working folder is closed to it. HOME is set for the child process alone.
    std::string cmd = "cd / && env HOME=" + quoted(home.string()) + " ";
    // Changing the user and group ids works only when the tests themselves run with root
    // privileges.
    if (as_nobody) cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    cmd += std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config " + quoted(config.string()) + " " +
           quoted(file.string()) + " 2>&1";
    // Starting at -1 keeps a status that was never filled in from passing as success.
    int status = -1;
    // The whole output, standard error included, stays in the member so that tests can show it on
    // failure or search it for warnings.
    raw = capture(cmd, &status);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
    // lines printed so far are still returned.
    EXPECT_EQ(status, 0) << raw.substr(0, 2000);
    std::vector<Json> lines;
    std::istringstream in(raw);
    // Lines that do not begin with a brace, such as messages on standard error, are skipped here
    // and remain available in raw.
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] == '{') lines.push_back(Json::parse(line));
    return lines;
  }

  // The wait member is written only when it is false. A call without waiting lets the script go on
  // while the command is still running.
  static Json command(const std::string& name, Json args = Json::object(), bool wait = true) {
    Json item = {{"command", name}, {"args", std::move(args)}};
    if (!wait) item["wait"] = false;
    return item;
  }
  // Works on the left pane. What the command sends to $channel is printed as separate lines with a
  // "channel" and a "message" member, apart from the reply.
  static Json change_dir(const std::string& tab, const std::string& path, bool wait = true) {
    return command("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", path}, {"onUpdate", "$channel"}},
                   wait);
  }
  static Json go_history(const std::string& tab, bool forward) {
    return command("go_history", {{"paneId", "left"}, {"tabId", tab}, {"forward", forward}, {"onUpdate", "$channel"}});
  }

  // The answers in order of arrival, and the channel messages of each call (in order of the calls,
  // each channel numbered as invoke numbers them).
  static std::vector<Json> answers(const std::vector<Json>& lines, const std::string& name) {
    // Calls made without waiting may finish in another order than the script gives, so an index
    // into this list is safe to read as a step number only when each call was waited for.
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("command") && l["command"] == name) out.push_back(l);
    return out;
  }

  std::string local_uri(const fs::path& p) const { return "local://" + p.string(); }

  fs::path work;
  fs::path home;
  fs::path config;
  std::string raw;
  int scripts = 0;
};

// The tests that list the folder of 100,000 entries, made once for them.
class BigFolder : public NavigationCommands {
 protected:
  // Runs once before the first test of the suite, when no fixture object and so no work folder
  // exists yet. That is why the big folder has a static root of its own.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "nav-big-XXXXXX").string();
    big_root = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(big_root.c_str(), 0755);
    make_big_folder(big_root / "big", 100000);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(big_root, ec);
  }
  static fs::path big_folder() { return big_root / "big"; }
  static inline fs::path big_root;
};

// The listing as the web view assembles it: the update carrying the tab resets it, entries are merged by
// path (a later entry replaces an earlier one in place).
struct Assembled {
  // In the order in which each path was first seen; a later entry for the same path does not move
  // it.
  std::vector<Json> files;
  Json tab;
};
// Replays the messages in order. The result depends on that order, since an update with a tab
// discards everything gathered before it.
Assembled assemble(const std::vector<Json>& messages) {
  Assembled a;
  // Maps each path to its position in files, so that a repeated entry is found without searching
  // the list.
  std::map<std::string, std::size_t> index;
  for (const auto& m : messages) {
    if (m.contains("tab")) {
      a.tab = m["tab"];
      // Both are cleared together; positions left in the index would point past the end of the
      // emptied list.
      a.files.clear();
      index.clear();
    }
    for (const auto& e : m["entries"]) {
      std::string path = e["path"];
      auto it = index.find(path);
      if (it != index.end()) {
        // A folder that arrives first without its count and again with it stays one entry at its
        // old position, now holding the count.
        a.files[it->second] = e;
      } else {
        index[path] = a.files.size();
        a.files.push_back(e);
      }
    }
  }
  return a;
}

}  // namespace

TEST_F(BigFolder, AHundredThousandEntriesStreamIntoTheTab) {
  const fs::path big = big_folder();
  auto lines = invoke(Json::array({command("init_state"), change_dir("tab-1", big.string())}));

  auto init = answers(lines, "init_state");
  ASSERT_EQ(init.size(), 1u);
  ASSERT_TRUE(init[0]["ok"]) << init[0].dump();
  // With an empty configuration the tab starts at the home folder. init_state does not list it,
  // which needs_listing tells the web view.
  EXPECT_EQ(init[0]["answer"]["left_pane"]["tabs"][0]["current_path"], local_uri(home));
  EXPECT_EQ(init[0]["answer"]["left_pane"]["tabs"][0]["needs_listing"], true);

  std::vector<Json> messages;
  for (const auto& l : lines)
    if (l.contains("channel")) messages.push_back(l["message"]);
  ASSERT_GT(messages.size(), 2u);
  // Revisions continue from the one init_state answered with, and each message must carry a
  // strictly higher one.
  std::uint64_t last = init[0]["answer"]["revision"];
  for (const auto& m : messages) {
    std::uint64_t r = m["revision"];
    EXPECT_GT(r, last);
    last = r;
    EXPECT_TRUE(m["error"].is_null());
  }
  ASSERT_TRUE(messages.front().contains("tab"));
  for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_FALSE(messages[i].contains("tab"));
  // Written as i + 1 < size so that the last message is left out, since that one alone is marked
  // complete.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_FALSE(messages[i]["complete"]);
  EXPECT_TRUE(messages.back()["complete"]);

  auto assembled = assemble(messages);
  std::set<std::string> names;
  for (const auto& f : assembled.files) names.insert(f["name"].get<std::string>());
  // The messages carry more entries than this, because folders are sent twice; merging by path
  // brings them back to 99,000 files and 1,000 folders.
  EXPECT_EQ(assembled.files.size(), 100000u);
  EXPECT_EQ(names, names_in(big));
  // Folders carry their counts once the listing is complete.
  for (const auto& f : assembled.files) {
    if (f["is_dir"] == true) {
      // The folders were made empty, so the count is 0. An entry still in its first form, without
      // the count, would fail here.
      ASSERT_EQ(f["child_count"], 0) << f.dump();
    }
  }

  auto reply = answers(lines, "change_dir");
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_TRUE(reply[0]["ok"]) << reply[0].dump().substr(0, 500);
  const Json& answer = reply[0]["answer"];
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  // The reply keeps its members in the order they were written, so this compares their order as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "updates", "streamed"}));
  EXPECT_EQ(answer["updates"], messages.size());
  EXPECT_EQ(answer["streamed"], true);
  // The entries already went through the channel, so the reply does not repeat them. Its revision
  // is that of the last message, which tells that the two belong together.
  EXPECT_EQ(answer["tab"]["files"], Json::array());
  EXPECT_EQ(answer["tab"]["revision"], last);
  EXPECT_EQ(answer["tab"]["loading"], false);
  EXPECT_EQ(answer["tab"]["current_path"], local_uri(big));
  EXPECT_EQ(answer["tab"]["back"], Json::array({local_uri(home)}));
}

TEST_F(BigFolder, ASecondChangeDirCancelsTheFirstWhichNeverCommitsAgain) {
  const fs::path big = big_folder();
  const fs::path small = work / "small";
  fs::create_directories(small / "only");
  // The first call is not waited for. The pause gives it time to start streaming, and the second
  // call then arrives while the 100,000 entries are still on their way.
  auto lines = invoke(Json::array({command("init_state"), change_dir("tab-1", big.string(), false),
                                   Json{{"sleep", 200}}, change_dir("tab-1", small.string())}));
  // Both calls' messages print under the key "onUpdate": tell them apart by what they carry. The second
  // navigation's begin with the update carrying its tab; entries under the big folder and the
  // interruption are the first's.
  const std::string interrupted = "Folder listing was interrupted; refresh to load all entries";
  // The final slash limits the match to entries inside the big folder.
  const std::string big_prefix = local_uri(big) + "/";
  std::vector<Json> first_messages;
  std::vector<Json> second_messages;
  std::set<std::string> big_entries;
  for (const auto& l : lines) {
    if (!l.contains("channel")) continue;
    const Json& m = l["message"];
    // A message belongs to the first call if it carries that folder's tab, an error, or an entry
    // from the big folder. Whatever is left goes to the second.
    bool first = (m.contains("tab") && m["tab"]["current_path"] == local_uri(big)) || !m["error"].is_null();
    for (const auto& e : m["entries"]) {
      if (e["path"].get<std::string>().starts_with(big_prefix)) {
        first = true;
        big_entries.insert(e["name"].get<std::string>());
      }
    }
    (first ? first_messages : second_messages).push_back(m);
  }
  auto replies = answers(lines, "change_dir");
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& r : replies) ASSERT_TRUE(r["ok"]) << r.dump().substr(0, 500);  // cancelled is not an error
  ASSERT_FALSE(first_messages.empty()) << "the first listing had not begun streaming";
  ASSERT_FALSE(second_messages.empty());
  ASSERT_TRUE(second_messages.front().contains("tab"));
  EXPECT_TRUE(second_messages.back()["complete"]);
  // The first stopped part way: it never delivered the whole folder nor a last batch.
  EXPECT_LT(big_entries.size(), 100000u);
  const std::uint64_t second_first = second_messages.front()["revision"];
  std::size_t errors = 0;
  for (std::size_t i = 0; i < first_messages.size(); ++i) {
    const Json& m = first_messages[i];
    // Nothing of the first is committed after the second's first batch.
    EXPECT_LT(m["revision"].get<std::uint64_t>(), second_first);
    if (m["error"].is_null()) {
      EXPECT_FALSE(m["complete"]);
    } else {
      // Its interruption, sent only while its partial listing was still the tab's, is its last message.
      ++errors;
      EXPECT_EQ(m["error"]["message"], interrupted);
      EXPECT_EQ(i + 1, first_messages.size());
      EXPECT_TRUE(m["complete"]);
    }
  }
  // None is also right: if the second navigation has already replaced the listing, the first has
  // nothing left to report on.
  EXPECT_LE(errors, 1u);

  // The second navigation's reply: its streamed listing of the small folder.
  const Json* second_reply = nullptr;
  // The replies may come in either order, so the second one is found by what it contains and not
  // by its index.
  for (const auto& r : replies)
    if (r["answer"]["streamed"] == true && r["answer"]["tab"]["current_path"] == local_uri(small)) second_reply = &r;
  ASSERT_NE(second_reply, nullptr);
  EXPECT_EQ((*second_reply)["answer"]["updates"], second_messages.size());
  const Json& tab = (*second_reply)["answer"]["tab"];
  EXPECT_TRUE(tab["unavailable"].is_null());
  // The first showed the big folder before it was replaced, so it is in the history, once.
  EXPECT_EQ(tab["back"], Json::array({local_uri(home), local_uri(big)}));
  EXPECT_EQ(tab["forward"], Json::array());
}

// One script walks a, locked, b, back to a, forward to b, up to a, and forward again. The
// unreadable folder and the last step must fail without disturbing the steps around them.
TEST_F(NavigationCommands, HistoryParentAndAnUnreadableFolderAsAnUnprivilegedUser) {
  const fs::path a = work / "a";
  const fs::path b = work / "a/b";
  const fs::path locked = work / "locked";
  fs::create_directories(b);
  fs::create_directories(locked / "inside");
  ::chmod(locked.c_str(), 0);
  // The unprivileged process writes its configuration, so both folders must belong to it. The
  // locked folder stays with the user running the test, at mode 0; root would read it regardless
  // of the mode.
  ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);

  auto lines =
      invoke(Json::array({command("init_state"), change_dir("tab-1", a.string()), change_dir("tab-1", locked.string()),
                          change_dir("tab-1", b.string()), go_history("tab-1", false), go_history("tab-1", true),
                          change_dir("tab-1", ".."), go_history("tab-1", true)}),
             true);
  auto replies = answers(lines, "change_dir");
  auto steps = answers(lines, "go_history");
  ASSERT_EQ(replies.size(), 4u) << raw.substr(0, 2000);
  ASSERT_EQ(steps.size(), 3u);

  ASSERT_FALSE(replies[1]["ok"]);
  EXPECT_EQ(replies[1]["error"],
            (Json{{"kind", "other"},
                  {"service", nullptr},
                  {"message", "cannot read " + locked.string() + ": Permission denied (os error 13)"}}));
  // The tab is still usable.
  ASSERT_TRUE(replies[2]["ok"]);
  EXPECT_EQ(replies[2]["answer"]["tab"]["current_path"], local_uri(b));
  EXPECT_TRUE(replies[2]["answer"]["tab"]["unavailable"].is_null());
  // The failed visit left no trace: the history goes from home to a, without the locked folder.
  EXPECT_EQ(replies[2]["answer"]["tab"]["back"], Json::array({local_uri(home), local_uri(a)}));

  ASSERT_TRUE(steps[0]["ok"]);
  EXPECT_EQ(steps[0]["answer"]["tab"]["current_path"], local_uri(a));
  EXPECT_EQ(steps[0]["answer"]["tab"]["forward"], Json::array({local_uri(b)}));
  ASSERT_TRUE(steps[1]["ok"]);
  EXPECT_EQ(steps[1]["answer"]["tab"]["current_path"], local_uri(b));
  EXPECT_EQ(steps[1]["answer"]["tab"]["forward"], Json::array());

  ASSERT_TRUE(replies[3]["ok"]);
  EXPECT_EQ(replies[3]["answer"]["tab"]["current_path"], local_uri(a));
  // Going to ".." counts as an ordinary navigation and not as a step back, so b is added to the
  // history although a is already in it.
  EXPECT_EQ(replies[3]["answer"]["tab"]["back"], Json::array({local_uri(home), local_uri(a), local_uri(b)}));
  // Nothing lies ahead after the move to the parent, so the step is refused.
  ASSERT_FALSE(steps[2]["ok"]);
  EXPECT_EQ(steps[2]["error"]["message"], "no history in that direction");
}

TEST_F(NavigationCommands, ARestoredTabWhoseFolderWasDeletedShowsItsNearestAncestor) {
  const fs::path kept = work / "kept";
  fs::create_directories(kept / "gone/deeper");
  std::ofstream(kept / "file.txt") << "x";
  // The layout is written by hand as a saved session: a local tab with one history entry on the
  // left, a remote tab on the right.
  Json layout = {
      {"left",
       {{"tabs", Json::array({Json{{"path", (kept / "gone/deeper").string()}, {"back", Json::array({"/x"})}}})},
        {"active", 0}}},
      {"right", {{"tabs", Json::array({Json{{"path", "ssh://backup/var/log"}}})}, {"active", 0}}},
      {"active", "left"}};
  std::ofstream(config / "session.json") << Json{{"version", 1}, {"workspace", layout}}.dump(2);
  // Removed after the session names it. Two levels are gone, so the nearest folder still there is
  // kept, the grandparent of the saved one.
  fs::remove_all(kept / "gone");

  auto lines =
      invoke(Json::array({command("init_state"), command("load_tab", {{"tabId", "tab-1"}, {"onUpdate", "$channel"}}),
                          command("load_tab", {{"tabId", "tab-1"}, {"onUpdate", "$channel"}})}));
  auto init = answers(lines, "init_state");
  ASSERT_TRUE(init[0]["ok"]) << init[0].dump();
  const Json& restored = init[0]["answer"]["left_pane"]["tabs"][0];
  // The saved path is still shown at this point; the missing folder is noticed when load_tab lists
  // it.
  EXPECT_EQ(restored["current_path"], local_uri(kept / "gone/deeper"));
  EXPECT_EQ(restored["needs_listing"], true);
  EXPECT_EQ(init[0]["answer"]["right_pane"]["tabs"][0]["unavailable"]["message"],
            "Not connected: restoring a session never signs in to remote hosts");

  auto loads = answers(lines, "load_tab");
  ASSERT_EQ(loads.size(), 2u);
  ASSERT_TRUE(loads[0]["ok"]) << loads[0].dump();
  const Json& tab = loads[0]["answer"]["tab"];
  EXPECT_EQ(tab["current_path"], local_uri(kept));
  EXPECT_TRUE(tab["unavailable"].is_null());
  // Falling back to an ancestor is not a navigation: the saved history stays as it was, and the
  // deleted folder is not added.
  EXPECT_EQ(tab["back"], Json::array({"/x"}));
  EXPECT_EQ(loads[0]["answer"]["streamed"], true);
  std::vector<Json> messages;
  for (const auto& l : lines)
    if (l.contains("channel")) messages.push_back(l["message"]);
  auto assembled = assemble(messages);
  ASSERT_EQ(assembled.files.size(), 1u);
  EXPECT_EQ(assembled.files[0]["name"], "file.txt");
  // The second load_tab finds the tab listed: no update, the files in the reply.
  EXPECT_EQ(loads[1]["answer"]["updates"], 0);
  EXPECT_EQ(loads[1]["answer"]["streamed"], false);
  EXPECT_EQ(loads[1]["answer"]["tab"]["files"].size(), 1u);
}

TEST_F(NavigationCommands, VisitsLandInTheJumpListAndTheLegacyListIsImportedOnce) {
  const fs::path docs = home / "docs";
  fs::create_directories(docs);
  // The legacy list: version 3, one record ("/srv/old", rank 4.0, visited at 1000).
  auto legacy = [](const std::string& path, double rank) {
    std::string b;
    // Appends the number as 8 bytes, lowest first: 1000, or 0x3e8, becomes e8 03 and six zero
    // bytes.
    auto u64 = [&b](std::uint64_t v) {
      for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first byte.
    b += std::string("\x03\x00\x00\x00", 4);
    u64(1);
    u64(path.size());
    b += path;
    std::uint64_t bits;
    // Copies the bits of the double unchanged into an integer of the same size, so u64 can write
    // them like the other fields.
    std::memcpy(&bits, &rank, sizeof bits);
    u64(bits);
    u64(1000);
    return b;
  };
  std::ofstream(config / "db.zo", std::ios::binary) << legacy("/srv/old", 4.0);

  // Three navigations, but two records in the end: the imported one and docs, whose two visits
  // give it rank 2.0. The visit to the home folder adds none.
  auto visits =
      Json::array({command("init_state"), change_dir("tab-1", docs.string()), change_dir("tab-1", home.string()),
                   change_dir("tab-1", docs.string()), Json{{"sleep", 1000}}});
  invoke(visits);
  std::ifstream in(config / "jumps.json");
  std::stringstream text;
  text << in.rdbuf();
  Json list = Json::parse(text.str());
  ASSERT_EQ(list.size(), 2u) << text.str();
  // The time of the visit cannot be known beforehand, so it is read from the file and put into the
  // expected text.
  std::uint64_t when = list[1]["last_accessed"];
  // The text is compared whole, which fixes the indent, the member order, the ranks written with a
  // decimal and the final newline.
  EXPECT_EQ(text.str(),
            "[\n  {\n    \"path\": \"local:///srv/old\",\n    \"rank\": 4.0,\n    \"last_accessed\": 1000\n  },\n"
            "  {\n    \"path\": \"" +
                local_uri(docs) + "\",\n    \"rank\": 2.0,\n    \"last_accessed\": " + std::to_string(when) +
                "\n  }\n]\n");

  // A changed legacy file is not read again: jumps.json exists.
  std::ofstream(config / "db.zo", std::ios::binary) << legacy("/srv/other", 9.0);
  invoke(Json::array({command("init_state"), change_dir("tab-1", docs.string()), Json{{"sleep", 1000}}}));
  std::ifstream again(config / "jumps.json");
  list = Json::parse(again);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], "local:///srv/old");
  // The third visit to docs adds one to the rank saved by the earlier run, so the list was read
  // back and not started anew.
  EXPECT_EQ(list[1]["rank"], 3.0);

  // The jump commands remove and clear.
  auto lines = invoke(Json::array({command("jump_remove", {{"path", "local:///srv/old"}})}));
  ASSERT_TRUE(answers(lines, "jump_remove")[0]["ok"]);
  std::ifstream removed(config / "jumps.json");
  EXPECT_EQ(Json::parse(removed).size(), 1u);
  lines = invoke(Json::array({command("jump_clear")}));
  EXPECT_EQ(answers(lines, "jump_clear")[0]["answer"], nullptr);
  std::ifstream cleared(config / "jumps.json");
  std::stringstream empty;
  empty << cleared.rdbuf();
  // Clearing leaves the file in place, holding an empty list.
  EXPECT_EQ(empty.str(), "[]\n");
}

TEST_F(NavigationCommands, RemoteLocationCommandsRefuseOtherLocationsAndQueriesAnswer) {
  fs::create_directories(work / "empty");
  // init_state comes both before and after the refused commands, so that the two answers can be
  // compared.
  auto lines = invoke(Json::array(
      {command("init_state"),
       command("connect_remote_location", {{"paneId", "left"},
                                           {"tabId", "tab-1"},
                                           {"path", (work / "empty").string()},
                                           {"requestId", "r1"},
                                           {"onUpdate", "$channel"}}),
       command("connect_remote_location", {{"paneId", "left"},
                                           {"tabId", "tab-1"},
                                           {"path", "zip:///a.zip::/x"},
                                           {"requestId", "r2"},
                                           {"onUpdate", "$channel"}}),
       command("prepare_remote_location", {{"paneId", "left"}, {"path", (work / "empty").string()}}),
       command("init_state"), command("location_capabilities", {{"path", "smb://nas/share"}}),
       command("location_capabilities", {{"path", ""}}), command("can_browse", {{"path", (work / "empty").string()}}),
       command("can_browse", {{"path", (work / "missing").string()}}),
       command("list_dirs", {{"path", work.string()}})}));
  auto connects = answers(lines, "connect_remote_location");
  ASSERT_EQ(connects.size(), 2u);
  // Neither a plain local folder nor a path inside an archive counts as a server location.
  for (const auto& c : connects) EXPECT_EQ(c["error"]["message"], "Only server locations can be connected");
  EXPECT_EQ(answers(lines, "prepare_remote_location")[0]["error"]["message"],
            "Only server locations can be prepared without connecting");
  // Nothing was touched: the state is as init_state built it.
  auto inits = answers(lines, "init_state");
  // The answers include the revision, so a refused command may not even have advanced that.
  EXPECT_EQ(inits[1]["answer"], inits[0]["answer"]);

  auto caps = answers(lines, "location_capabilities");
  // An unsupported location answers with every capability off instead of failing.
  for (const auto& [key, value] : caps[0]["answer"].items()) EXPECT_EQ(value, false) << key;
  EXPECT_EQ(caps[1]["answer"]["write"], true);
  auto browse = answers(lines, "can_browse");
  EXPECT_EQ(browse[0]["answer"], true);
  // A missing folder is a plain false as well, not an error.
  EXPECT_EQ(browse[1]["answer"], false);
  auto dirs = answers(lines, "list_dirs")[0]["answer"];
  std::set<std::string> names;
  for (const auto& d : dirs) names.insert(d["name"].get<std::string>());
  // The script file of this run also lies in work; it is missing here because only folders are
  // listed.
  EXPECT_EQ(names, (std::set<std::string>{"config", "empty", "home"}));
}

// Twenty runs that each open a folder and end at once: every run records its visit before its process
// ends, and none leaves a temporary file in the configuration folder.
TEST_F(NavigationCommands, EveryRunFinishesRecordingItsVisitBeforeItEnds) {
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    const fs::path folder = work / ("folder-" + std::to_string(i));
    fs::create_directories(folder);
    // The script ends right after the navigation, with no pause, so the visit has to be saved as
    // part of the process ending.
    auto lines = invoke(Json::array({command("init_state"), change_dir("tab-1", local_uri(folder))}));
    auto moved = answers(lines, "change_dir");
    ASSERT_EQ(moved.size(), 1u) << raw;
    ASSERT_TRUE(moved[0]["ok"]) << moved[0].dump();
  }
  std::set<std::string> temporaries;
  for (const auto& name : names_in(config))
    if (name.starts_with(".tmp")) temporaries.insert(name);
  // Comparing sets and not sizes makes a failure print the names of the files left behind.
  EXPECT_EQ(temporaries, std::set<std::string>{});
  std::ifstream in(config / "jumps.json");
  ASSERT_TRUE(in) << "no jumps.json";
  std::set<std::string> visited;
  for (const auto& entry : Json::parse(in)) visited.insert(entry["path"].get<std::string>());
  // All twenty must be present: each run has to add its visit to the list left by the runs before
  // it, not replace it.
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(visited.count(local_uri(work / ("folder-" + std::to_string(i)))), 1u) << i;
}

// What a run that died in the middle of writes left: the next start removes its temporary files from the
// configuration folder and the workspace folders. Other names stay, and so does a temporary file young
// enough to belong to a write another window is making.
TEST_F(NavigationCommands, TheNextStartRemovesTheTemporaryFilesOfARunThatDied) {
  const fs::path folders[] = {config, config / "workspaces", config / "workspaces/state"};
  for (const auto& f : folders) {
    fs::create_directories(f);
    // Both names have the form that is cleaned up: ".tmp" followed by exactly six letters or
    // digits.
    for (const char* name : {".tmpAb3xYz", ".tmp000000"}) std::ofstream(f / name) << "{\"half\":";
  }
  // Near misses that must stay: five characters after the prefix, seven, a hyphen among six, and a
  // name that does not begin with the prefix.
  for (const char* name : {".tmpAb3xY", ".tmpAb3xYz1", ".tmpAb3-Yz", "x.tmpAb3xYz"})
    std::ofstream(config / name) << "{}";
  // The name fits the form, but it is a folder and not a file, so it stays.
  fs::create_directories(config / ".tmpFolder");
  // Makes everything created so far two hours old. The young file is created after this line, so
  // its age is the one thing that sets it apart from the files to be removed.
  capture("find " + quoted(config.string()) + " -mindepth 1 -exec touch -d '2 hours ago' {} +");
  std::ofstream(config / ".tmpYoung1") << "{";

  // An empty script is enough, as the cleanup belongs to the start and not to a command.
  invoke(Json::array());

  for (const auto& f : folders) {
    EXPECT_EQ(names_in(f).count(".tmpAb3xYz"), 0u) << f;
    EXPECT_EQ(names_in(f).count(".tmp000000"), 0u) << f;
  }
  std::set<std::string> left;
  // Searches for the prefix anywhere in the name, so that "x.tmpAb3xYz" is included.
  for (const auto& name : names_in(config))
    if (name.find(".tmp") != std::string::npos) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{".tmpAb3xY", ".tmpAb3xYz1", ".tmpAb3-Yz", "x.tmpAb3xYz", ".tmpFolder",
                                         ".tmpYoung1"}));
}

// A configuration folder that cannot be written to (read-only here; a full disk fails the same writes)
// leaves the window usable: it starts and browses, and what cannot be saved is refused with the reason.
TEST_F(NavigationCommands, AConfigurationFolderThatCannotBeWrittenToLeavesBrowsingWorking) {
  const fs::path browse = work / "browse";
  fs::create_directories(browse / "inside");
  const Json script =
      Json::array({command("init_state"), change_dir("tab-1", local_uri(browse)), command("load_config"),
                   command("save_settings", {{"patch", {{"zoom", 3}}}}), command("save_session")});
  // A folder used before already holds settings and a workspace index that can still be read. In
  // the empty one they cannot be created, so different commands fail.
  for (bool used_before : {true, false}) {
    SCOPED_TRACE(used_before ? "a folder used before" : "an empty folder");
    fs::remove_all(config);
    fs::create_directories(config);
    capture("chown -R 65534:65534 " + quoted(config.string()));
    if (used_before) {
      // This run may still write, and so creates the files that the read-only run below will find.
      auto first = invoke(script, true);
      ASSERT_TRUE(answers(first, "save_settings")[0]["ok"]) << raw;
      ASSERT_TRUE(fs::exists(config / "workspaces/index.json")) << raw;
    }
    // The folder belongs to the unprivileged user, so removing write permission for everyone stops
    // that user too. Root would not be stopped, which is why the script runs with as_nobody.
    capture("chmod -R a-w " + quoted(config.string()));

    auto lines = invoke(script, true);
    auto init = answers(lines, "init_state");
    ASSERT_EQ(init.size(), 1u) << raw;
    EXPECT_TRUE(init[0]["ok"]) << init[0].dump();
    auto moved = answers(lines, "change_dir");
    ASSERT_TRUE(moved[0]["ok"]) << moved[0].dump();
    EXPECT_EQ(moved[0]["answer"]["tab"]["current_path"], local_uri(browse));
    auto saved = answers(lines, "save_settings");
    ASSERT_FALSE(saved[0]["ok"]);
    if (used_before) {
      EXPECT_TRUE(answers(lines, "load_config")[0]["ok"]) << raw;
      // rfind with position 0 can only match at the start, so this is a prefix test; the system's
      // reason after the colon is left open.
      EXPECT_EQ(saved[0]["error"]["message"].get<std::string>().rfind(
                    "cannot save " + (config / "settings.json").string() + ": ", 0),
                0u)
          << saved[0].dump();
      auto session = answers(lines, "save_session");
      ASSERT_FALSE(session[0]["ok"]);
      EXPECT_EQ(session[0]["error"]["message"].get<std::string>().rfind(
                    "cannot save " + (config / "session.json").string() + ": ", 0),
                0u)
          << session[0].dump();
    } else {
      // Loading fails here because it first tries to write settings.json, as the message about
      // saving shows.
      auto loaded = answers(lines, "load_config");
      ASSERT_FALSE(loaded[0]["ok"]);
      EXPECT_EQ(loaded[0]["error"]["message"].get<std::string>().rfind(
                    "cannot save " + (config / "settings.json").string() + ": ", 0),
                0u)
          << loaded[0].dump();
      // The workspace index the first start could not write is reported on standard error.
      EXPECT_NE(raw.find("workspaces: cannot save " + (config / "workspaces/index.json").string() + ": "),
                std::string::npos)
          << raw;
    }
    capture("chmod -R u+w " + quoted(config.string()));
  }
}

// A field given twice anywhere inside the saved layout of session.json makes the file unusable, like any
// other broken session: the window starts at the home folder. A member no record reads may repeat.
TEST_F(NavigationCommands, ASessionWithAFieldGivenTwiceIsNotRestored) {
  const fs::path saved = work / "saved";
  fs::create_directories(saved);
  // Dumping the path as JSON adds the quotes and escapes, so it can be pasted into the text below
  // as it is.
  const std::string path = Json(saved.string()).dump();
  // The session is put together as text because a Json object holds each key once and could not
  // express a repeated field.
  const auto session = [&](const std::string& tab, const std::string& pane_extra) {
    return R"({"version": 1, "workspace": {"left": {"tabs": [)" + tab + R"(], "active": 0)" + pane_extra +
           R"(}, "right": {"tabs": [], "active": 0}, "active": "left"}})";
  };
  struct Case {
    std::string text;
    // Tells whether the tab should open at the saved folder or fall back to home. The cases repeat
    // fields at tab level, at pane level and deep inside the terminals.
    bool restored;
  } cases[] = {
      {session(R"({"path": )" + path + "}", ""), true},
      {session(R"({"path": )" + path + R"(, "title": "a", "title": "b"})", ""), true},
      {session(R"({"path": )" + path + R"(, "path": )" + path + "}", ""), false},
      {session(R"({"path": )" + path + R"(, "back": [], "back": []})", ""), false},
      {session(R"({"path": )" + path + "}", R"(, "active": 0)"), false},
      {session(R"({"path": )" + path + R"(, "terminals": {"terminals": [{"name": "a", "name": "b", "folder": "/"}]}})",
               ""),
       false},
  };
  for (const auto& c : cases) {
    // Rewritten before each run; every run is a new process, so it reads the file afresh.
    std::ofstream(config / "session.json", std::ios::trunc) << c.text;
    auto init = answers(invoke(Json::array({command("init_state")})), "init_state");
    ASSERT_EQ(init.size(), 1u) << raw;
    // A session that cannot be used is not an error for init_state, which succeeds in each case.
    ASSERT_TRUE(init[0]["ok"]) << init[0].dump();
    EXPECT_EQ(init[0]["answer"]["left_pane"]["tabs"][0]["current_path"], local_uri(c.restored ? saved : home))
        << c.text;
  }
}
