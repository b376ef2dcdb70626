// The tab and pane commands driven by name through a headless backend, on real folders, as the web view
// calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "commands/tabs.hpp"
#include "core/json_text.hpp"
#include "core/pending.hpp"
#include "router/location.hpp"
#include "state/app_state.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"

using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::quoted;
namespace fs = std::filesystem;

namespace {

// Collects what a listing sends on its onUpdate channel.
class Collect : public commands::Channel {
 public:
  void send(Json message) override {
    std::lock_guard lock(mu);
    messages.push_back(std::move(message));
  }
  std::mutex mu;
  std::vector<Json> messages;
};

// Takes the first `good` messages and fails every later send, and the last message of a listing too
// when `fail_last`.
class FailsAfter : public commands::Channel {
 public:
  FailsAfter(std::size_t good, bool fail_last) : good_(good), fail_last_(fail_last) {}
  void send(Json message) override {
    std::lock_guard lock(mu);
    if (sent >= good_ || (fail_last_ && message["complete"] == true)) throw std::runtime_error("the page is gone");
    ++sent;
    messages.push_back(std::move(message));
  }
  std::mutex mu;
  std::size_t sent = 0;
  std::vector<Json> messages;

 private:
  std::size_t good_;
  bool fail_last_;
};

// The names in a folder as `find` sees them.
std::multiset<std::string> names_found(const fs::path& dir) {
  std::multiset<std::string> out;
  std::istringstream in(capture("find " + quoted(dir.string()) + " -mindepth 1 -maxdepth 1 -printf '%f\\n'"));
  std::string line;
  while (std::getline(in, line)) out.insert(line);
  return out;
}

std::multiset<std::string> file_names(const Json& tab) {
  std::multiset<std::string> out;
  for (const auto& f : tab["files"]) out.insert(f["name"].get<std::string>());
  return out;
}

std::vector<std::string> tab_ids(const Json& pane) {
  std::vector<std::string> out;
  for (const auto& t : pane["tabs"]) out.push_back(t["id"]);
  return out;
}

Json failed_with(const std::string& message) {
  return Json{{"kind", "other"}, {"service", nullptr}, {"message", message}};
}

class TabCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tab-commands-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    home = work / "home";
    fs::create_directories(home / "music");
    std::ofstream(home / "notes.txt") << "n";
    fs::create_directories(work / "config");
    home_scope.emplace("HOME", home.string());
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [this](const Json&) -> std::shared_ptr<commands::Channel> { return channel; };
    auto init = call("init_state");
    ASSERT_TRUE(init.ok) << init.value.dump();
  }
  void TearDown() override {
    app.reset();
    home_scope.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  commands::Reply call(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::call_command(*app, name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, call(name, std::move(args)));
  }
  // The error value of a call that must fail.
  Json error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name;
    return r.value;
  }
  Json state() { return ok("init_state"); }  // later calls answer the live state

  std::string local_uri(const fs::path& p) const { return "local://" + p.string(); }

  tovrel::testing::NoEvents events;
  std::unique_ptr<app::Headless> app;
  std::shared_ptr<Collect> channel = std::make_shared<Collect>();
  fs::path work;
  fs::path home;
  std::optional<tovrel::testing::EnvScope> home_scope;
};

}  // namespace

TEST_F(TabCommands, NewCloseAndReopenAnswerTheirPane) {
  const fs::path photos = work / "photos";
  fs::create_directories(photos / "2024");
  for (int i = 0; i < 30; ++i) std::ofstream(photos / ("img" + std::to_string(i) + ".jpg")) << i;
  fs::create_symlink(photos, work / "link-to-photos");
  const auto revision = state()["revision"].get<std::uint64_t>();

  // Opened through a link: the tab shows the canonical folder, listed in one piece.
  auto pane = ok("new_tab", {{"paneId", "left"}, {"path", (work / "link-to-photos").string()}});
  ASSERT_TRUE(pane.is_object());
  std::vector<std::string> keys;
  for (auto it = pane.begin(); it != pane.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "revision", "tabs", "active_tab_id"}));
  EXPECT_EQ(pane["id"], "left");
  EXPECT_EQ(pane["revision"], revision + 1);
  ASSERT_EQ(pane["tabs"].size(), 2u);
  const Json opened = pane["tabs"][1];
  EXPECT_EQ(pane["active_tab_id"], opened["id"]);
  EXPECT_EQ(opened["current_path"], local_uri(photos));
  EXPECT_EQ(opened["title"], "photos");
  EXPECT_EQ(opened["revision"], revision + 1);
  EXPECT_EQ(opened["needs_listing"], false);
  EXPECT_EQ(file_names(opened), names_found(photos));
  EXPECT_EQ(pane["tabs"][0]["listing"], "held");  // the start-up tab, unchanged, by reference

  // "~" is the home folder.
  auto at_home = ok("new_tab", {{"paneId", "left"}, {"path", "~"}});
  EXPECT_EQ(at_home["tabs"][2]["current_path"], local_uri(home));
  EXPECT_EQ(file_names(at_home["tabs"][2]), names_found(home));

  // A folder that does not exist opens no tab.
  auto missing = error("new_tab", {{"paneId", "left"}, {"path", (work / "nowhere").string()}});
  EXPECT_EQ(missing["kind"], "other");
  EXPECT_NE(missing["message"].get<std::string>().find((work / "nowhere").string()), std::string::npos);
  EXPECT_EQ(state()["left_pane"]["tabs"].size(), 3u);

  // Closed, then reopened in the other pane, at its end, active, with its listing read again.
  const std::string photos_tab = opened["id"];
  auto closed = ok("close_tab", {{"paneId", "left"}, {"tabId", photos_tab}});
  EXPECT_EQ(tab_ids(closed), (std::vector<std::string>{pane["tabs"][0]["id"], at_home["tabs"][2]["id"]}));
  std::ofstream(photos / "new.jpg") << "x";
  auto reopened = ok("reopen_tab", {{"paneId", "right"}});
  EXPECT_EQ(reopened["id"], "right");
  ASSERT_EQ(reopened["tabs"].size(), 2u);
  const Json back = reopened["tabs"][1];
  EXPECT_NE(back["id"], photos_tab);
  EXPECT_EQ(reopened["active_tab_id"], back["id"]);
  EXPECT_EQ(back["current_path"], local_uri(photos));
  EXPECT_EQ(file_names(back), names_found(photos));
  EXPECT_EQ(error("reopen_tab", {{"paneId", "right"}}), failed_with("No recently closed tab"));

  EXPECT_EQ(error("close_tab", {{"paneId", "left"}, {"tabId", back["id"]}}),
            failed_with("no tab " + back["id"].get<std::string>()));
}

TEST_F(TabCommands, ClosingTheLastTabOfAPaneOpensTheHomeFolder) {
  const std::string only = state()["right_pane"]["tabs"][0]["id"];
  auto pane = ok("close_tab", {{"paneId", "right"}, {"tabId", only}});
  ASSERT_EQ(pane["tabs"].size(), 1u);
  const Json t = pane["tabs"][0];
  EXPECT_NE(t["id"], only);
  EXPECT_EQ(t["current_path"], local_uri(home));
  EXPECT_EQ(file_names(t), names_found(home));
  EXPECT_EQ(pane["active_tab_id"], t["id"]);
  EXPECT_EQ(t["revision"], state()["revision"]);
}

TEST_F(TabCommands, AReopenedTabWhoseFolderWasDeletedOpensItsNearestAncestor) {
  const fs::path deep = work / "kept/gone/deeper";
  fs::create_directories(deep);
  std::ofstream(work / "kept/file.txt") << "x";
  const std::string tab = ok("new_tab", {{"paneId", "left"}, {"path", deep.string()}})["active_tab_id"];
  // Give it some history: open a folder in it.
  channel = std::make_shared<Collect>();
  ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", (work / "kept").string()}, {"onUpdate", "c"}});
  ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", deep.string()}, {"onUpdate", "c"}});
  ok("close_tab", {{"paneId", "left"}, {"tabId", tab}});
  fs::remove_all(work / "kept/gone");

  auto pane = ok("reopen_tab", {{"paneId", "left"}});
  const Json t = pane["tabs"].back();
  EXPECT_EQ(t["current_path"], local_uri(work / "kept"));
  EXPECT_TRUE(t["unavailable"].is_null());
  EXPECT_EQ(file_names(t), names_found(work / "kept"));
  EXPECT_EQ(t["back"], Json::array({local_uri(deep), local_uri(work / "kept")}));
}

// A navigation reads the location it is given once: the tab's folder, the watched folders, the
// refresh's choice of tabs and the jump list's record of the visit carry it from there.
TEST_F(TabCommands, ANavigationReadsTheLocationItIsGivenOnce) {
  const fs::path inner = home / "music" / "inner";
  fs::create_directories(inner);
  std::ofstream(inner / "song.ogg") << "s";
  const fs::path archive = home / "songs.zip";
  int made = -1;
  capture("bsdtar -a -cf " + quoted(archive.string()) + " -C " + quoted(inner.string()) + " song.ogg 2>&1", &made);
  ASSERT_EQ(made, 0);
  const std::string archive_root = "zip://" + archive.string() + "::/";
  auto change = [](const std::string& to) {
    return Json{{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", to}, {"onUpdate", "c"}};
  };
  const Json back = {{"paneId", "left"}, {"tabId", "tab-1"}, {"forward", false}, {"onUpdate", "c"}};
  struct Case {
    const char* name;
    std::string command;
    Json args;
    std::string lands_in;
  };
  const Case cases[] = {
      {"change_dir", "change_dir", change(local_uri(inner)), local_uri(inner)},
      {"to the parent", "change_dir", change(".."), local_uri(home / "music")},
      {"back", "go_history", back, local_uri(inner)},
      {"into an archive", "change_dir", change(archive_root), archive_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The jump list records each visit in the background, and reads locations as it does.
    ASSERT_EQ(core::drain_pending(std::chrono::minutes(1)), 0u);
    const auto before = router::parse_count();
    Json moved = ok(c.command, c.args);
    ASSERT_EQ(core::drain_pending(std::chrono::minutes(1)), 0u);
    const auto parses = router::parse_count() - before;
    EXPECT_EQ(moved["tab"]["current_path"], c.lands_in);
    EXPECT_LE(parses, 1u);
  }
  // The visits were recorded all the same.
  const Json jumps = ok("jump_query", {{"query", "inner"}});
  ASSERT_FALSE(jumps.empty());
  EXPECT_EQ(jumps[0]["path"], local_uri(inner));
}

// Every folder a tab lists is a visit of the jump list, the folder shown at start and a new tab's as
// much as one navigated to: a window that restores a tab on a folder that is gone records nothing before
// the tab is listed, then the folder it fell back to; a new tab records its folder.
TEST_F(TabCommands, EveryFolderATabListsIsAJumpListVisit) {
  auto visits = [this] {
    EXPECT_EQ(core::drain_pending(std::chrono::minutes(1)), 0u);
    std::vector<std::string> paths;
    for (const auto& m : ok("jump_query", {{"query", ""}, {"near", nullptr}})) paths.push_back(m["path"]);
    return paths;
  };
  const fs::path kept = work / "kept";
  fs::create_directories(kept);
  const Json layout = {{"left", {{"tabs", Json::array({Json{{"path", (kept / "gone").string()}}})}, {"active", 0}}},
                       {"right", {{"tabs", Json::array({Json{{"path", home.string()}}})}, {"active", 0}}},
                       {"active", "left"}};
  app.reset();
  std::ofstream(work / "config" / "session.json") << Json{{"version", 1}, {"workspace", layout}}.dump(2);
  app = std::make_unique<app::Headless>(work / "config", events);
  app->host().open_channel = [this](const Json&) -> std::shared_ptr<commands::Channel> { return channel; };
  const Json restored = ok("init_state")["left_pane"]["tabs"][0];
  ASSERT_EQ(restored["needs_listing"], true);
  EXPECT_EQ(visits(), std::vector<std::string>{});
  const Json listed = ok("load_tab", {{"tabId", restored["id"]}, {"onUpdate", "c"}});
  EXPECT_EQ(listed["tab"]["current_path"], local_uri(kept));
  EXPECT_EQ(visits(), std::vector<std::string>{local_uri(kept)});
  const fs::path other = work / "other";
  fs::create_directories(other);
  ok("new_tab", {{"paneId", "right"}, {"path", other.string()}});
  auto now = visits();
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{local_uri(kept), local_uri(other)}));
}

TEST_F(TabCommands, APaneHoldsFortyTabs) {
  const fs::path dir = work / "d";
  fs::create_directories(dir);
  for (int i = 0; i < 39; ++i) ok("new_tab", {{"paneId", "left"}, {"path", dir.string()}});
  EXPECT_EQ(state()["left_pane"]["tabs"].size(), 40u);
  const Json full = failed_with("A pane can contain at most 40 tabs");
  EXPECT_EQ(error("new_tab", {{"paneId", "left"}, {"path", dir.string()}}), full);
  const std::string right_tab = state()["right_pane"]["tabs"][0]["id"];
  EXPECT_EQ(error("move_tab", {{"paneId", "right"}, {"tabId", right_tab}}), full);

  // A closed tab stays remembered when the pane is full.
  const std::string some = state()["left_pane"]["tabs"][5]["id"];
  ok("close_tab", {{"paneId", "left"}, {"tabId", some}});
  ok("new_tab", {{"paneId", "left"}, {"path", dir.string()}});
  EXPECT_EQ(error("reopen_tab", {{"paneId", "left"}}), full);
  auto reopened = ok("reopen_tab", {{"paneId", "right"}});
  EXPECT_EQ(reopened["tabs"].size(), 2u);
  EXPECT_EQ(state()["left_pane"]["tabs"].size(), 40u);
}

TEST_F(TabCommands, ArrangingTabsAndPanes) {
  const fs::path dir = work / "d";
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "f";
  for (int i = 0; i < 4; ++i) ok("new_tab", {{"paneId", "left"}, {"path", dir.string()}});
  const auto ids = tab_ids(state()["left_pane"]);
  ASSERT_EQ(ids.size(), 5u);

  // set_active_tab
  auto active = ok("set_active_tab", {{"paneId", "left"}, {"tabId", ids[1]}});
  EXPECT_EQ(active, (Json{{"id", "left"}, {"revision", state()["revision"]}, {"active_tab_id", ids[1]}}));
  EXPECT_EQ(error("set_active_tab", {{"paneId", "right"}, {"tabId", ids[1]}}), failed_with("no tab " + ids[1]));

  // reorder_tab: the first tab to index 2, then far past the end; the active tab stays.
  auto reordered = ok("reorder_tab", {{"paneId", "left"}, {"tabId", ids[0]}, {"index", 2}});
  EXPECT_EQ(tab_ids(reordered), (std::vector<std::string>{ids[1], ids[2], ids[0], ids[3], ids[4]}));
  EXPECT_EQ(reordered["active_tab_id"], ids[1]);
  EXPECT_EQ(reordered["revision"], state()["revision"]);
  EXPECT_EQ(reordered["tabs"][3]["listing"], "held");  // no tab changed: each by reference
  reordered = ok("reorder_tab", {{"paneId", "left"}, {"tabId", ids[0]}, {"index", 99}});
  EXPECT_EQ(tab_ids(reordered).back(), ids[0]);
  auto no_index = call("reorder_tab", {{"paneId", "left"}, {"tabId", ids[0]}});
  ASSERT_FALSE(no_index.ok);
  EXPECT_EQ(no_index.value, "command reorder_tab missing required key index");

  // move_tab: to the end of the right pane without an index, to its front with index 0.
  const auto before = state()["revision"].get<std::uint64_t>();
  auto moved = ok("move_tab", {{"paneId", "left"}, {"tabId", ids[1]}, {"index", nullptr}});
  ASSERT_TRUE(moved.is_array());
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["id"], "left");
  EXPECT_EQ(moved[1]["id"], "right");
  EXPECT_EQ(tab_ids(moved[0]), (std::vector<std::string>{ids[2], ids[3], ids[4], ids[0]}));
  EXPECT_EQ(moved[0]["active_tab_id"], ids[2]);  // the tab now at the moved one's place
  EXPECT_EQ(tab_ids(moved[1]).back(), ids[1]);
  EXPECT_EQ(moved[1]["active_tab_id"], ids[1]);
  EXPECT_EQ(moved[1]["tabs"].back()["revision"], before + 1);
  EXPECT_EQ(moved[0]["revision"], before + 1);
  EXPECT_EQ(moved[1]["revision"], before + 1);
  EXPECT_EQ(state()["active_pane"], "right");
  moved = ok("move_tab", {{"paneId", "left"}, {"tabId", ids[4]}, {"index", 0}});
  EXPECT_EQ(tab_ids(moved[1]).front(), ids[4]);

  // set_active_pane
  const auto r = state()["revision"].get<std::uint64_t>();
  EXPECT_TRUE(ok("set_active_pane", {{"paneId", "left"}}).is_null());
  auto now = state();
  EXPECT_EQ(now["active_pane"], "left");
  EXPECT_EQ(now["revision"], r + 1);
}

TEST_F(TabCommands, MovingTheOnlyTabOfAPane) {
  const fs::path dir = work / "d";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "f") << "f";
  const std::string only = state()["right_pane"]["tabs"][0]["id"];
  channel = std::make_shared<Collect>();
  ok("change_dir", {{"paneId", "right"}, {"tabId", only}, {"newPath", dir.string()}, {"onUpdate", "c"}});

  auto moved = ok("move_tab", {{"paneId", "right"}, {"tabId", only}});
  ASSERT_EQ(moved[0]["tabs"].size(), 1u);
  const Json replacement = moved[0]["tabs"][0];
  EXPECT_NE(replacement["id"], only);
  EXPECT_EQ(moved[0]["active_tab_id"], replacement["id"]);
  EXPECT_EQ(replacement["current_path"], local_uri(dir));
  EXPECT_EQ(file_names(replacement), names_found(dir));
  EXPECT_EQ(replacement["back"], Json::array());
  const Json carried = moved[1]["tabs"].back();
  EXPECT_EQ(carried["id"], only);
  EXPECT_EQ(carried["back"], Json::array({local_uri(home)}));
  EXPECT_EQ(file_names(carried), names_found(dir));
}

// A restored tab that was never shown, moved as its pane's only tab, leaves a replacement that is still
// pending: showing it lists the folder instead of leaving it empty.
TEST_F(TabCommands, MovingAPendingOnlyTabKeepsItsReplacementPending) {
  const std::string pending = state()["right_pane"]["tabs"][0]["id"];
  auto moved = ok("move_tab", {{"paneId", "right"}, {"tabId", pending}});
  const Json replacement = moved[0]["tabs"][0];
  EXPECT_EQ(replacement["needs_listing"], true);
  EXPECT_EQ(replacement["current_path"], local_uri(home));
  EXPECT_EQ(moved[1]["tabs"].back()["needs_listing"], true);

  for (const std::string& id : {replacement["id"].get<std::string>(), pending}) {
    channel = std::make_shared<Collect>();
    auto loaded = ok("load_tab", {{"tabId", id}, {"onUpdate", "c"}});
    EXPECT_EQ(loaded["tab"]["current_path"], local_uri(home)) << id;
    EXPECT_EQ(loaded["tab"]["needs_listing"], false) << id;
    // (a folder is sent twice: first as an entry, then with its child count)
    std::set<std::string> sent;
    for (const auto& m : channel->messages)
      for (const auto& e : m["entries"]) sent.insert(e["name"].get<std::string>());
    const auto found = names_found(home);
    EXPECT_EQ(sent, std::set<std::string>(found.begin(), found.end())) << id;
  }
  // Both tabs are listed now.
  for (const std::string& id : {replacement["id"].get<std::string>(), pending})
    EXPECT_EQ(file_names(ok("tab_listing", {{"tabId", id}})), names_found(home)) << id;
}

// A tab command answers the tabs it changed whole and every other tab by reference, whatever their
// size: the page holds each of those at that revision already (the answer or update that stamped it
// carried it whole), so that arranging big tabs moves almost nothing through the bridge.
TEST_F(TabCommands, TabCommandsAnswerTheTabsTheyDidNotChangeByReference) {
  const fs::path big = work / "big";
  fs::create_directories(big);
  for (int i = 0; i < 2000; ++i) std::ofstream(big / ("entry-with-a-long-name-" + std::to_string(i)));
  const fs::path small = work / "small";
  fs::create_directories(small);
  std::ofstream(small / "one") << "1";
  for (int i = 0; i < 4; ++i) ok("new_tab", {{"paneId", "left"}, {"path", big.string()}});

  // Each tab of an answer is whole when the command stamped it, else exactly a reference to the tab at
  // its revision in the core's state; answers are checked as the bridge sends them.
  auto check = [&](const Json& answer, const std::set<std::string>& whole, const char* what) {
    SCOPED_TRACE(what);
    const std::string text = core::to_text(answer);
    const Json pane = Json::parse(text);
    const Json now = state();
    const Json& held = now[pane["id"] == "left" ? "left_pane" : "right_pane"];
    EXPECT_EQ(tab_ids(pane), tab_ids(held));
    EXPECT_EQ(pane["revision"], now["revision"]);
    for (std::size_t i = 0; i < pane["tabs"].size(); ++i) {
      const Json& t = pane["tabs"][i];
      if (whole.contains(t["id"].get<std::string>())) {
        EXPECT_EQ(t, held["tabs"][i]);
      } else {
        EXPECT_EQ(t, (Json{{"id", t["id"]}, {"revision", held["tabs"][i]["revision"]}, {"listing", "held"}}));
      }
    }
    return text.size();
  };
  const auto ids = tab_ids(state()["left_pane"]);
  ASSERT_EQ(ids.size(), 5u);
  const Json reordered = ok("reorder_tab", {{"paneId", "left"}, {"tabId", ids[1]}, {"index", 4}});
  EXPECT_LT(check(reordered, {}, "reorder_tab"), 1000u);
  const Json opened = ok("new_tab", {{"paneId", "left"}, {"path", small.string()}});
  const std::string fresh = opened["active_tab_id"];
  EXPECT_LT(check(opened, {fresh}, "new_tab"), 2000u);
  EXPECT_LT(check(ok("close_tab", {{"paneId", "left"}, {"tabId", fresh}}), {}, "close_tab"), 1000u);
  const Json reopened = ok("reopen_tab", {{"paneId", "left"}});
  check(reopened, {reopened["active_tab_id"].get<std::string>()}, "reopen_tab");
  // A tab changed since: referred to at its new revision.
  channel = std::make_shared<Collect>();
  ok("change_dir", {{"paneId", "left"}, {"tabId", ids[2]}, {"newPath", small.string()}, {"onUpdate", "c"}});
  check(ok("reorder_tab", {{"paneId", "left"}, {"tabId", ids[2]}, {"index", 0}}), {}, "reorder after a change");
  // A moved tab is whole in its new pane; both panes refer to the rest.
  const Json moved = ok("move_tab", {{"paneId", "left"}, {"tabId", ids[3]}, {"index", 0}});
  check(moved[0], {}, "move_tab's source");
  check(moved[1], {ids[3]}, "move_tab's destination");
}

// The replies carrying panes are written by their own fast writer: it must write exactly what the
// generic writer of the app state writes, for every kind of field.
TEST(PaneJson, WritesWhatTheAppStateWriterWrites) {
  state::PaneState pane;
  pane.id = state::PaneId::right;
  pane.revision = 17;
  for (int t = 0; t < 3; ++t) {
    state::TabState tab;
    tab.id = "tab-" + std::to_string(t + 4);
    tab.revision = 9 + t;
    tab.loading = t == 1;
    tab.needs_listing = t == 2;
    tab.current_path = router::Location("local:///srv/d" + std::to_string(t));
    tab.title = "d" + std::to_string(t);
    tab.crumbs = {vfs::Crumb{"/", "local:///"}, vfs::Crumb{"srv", "local:///srv"}};
    if (t == 1) tab.unavailable = Failure::from("cannot read /srv/d1: Permission denied (os error 13)");
    if (t == 2) tab.capabilities.rename = false;
    tab.back = {"local:///a", "local:///b"};
    tab.forward = {"local:///c"};
    for (int i = 0; i < 5 * t; ++i) {
      vfs::FileMeta m;
      m.name = i % 2 ? "caf\xc3\xa9 \"q\"\n" : "file" + std::to_string(i);
      m.path = tab.current_path.text() + "/" + m.name;
      m.is_dir = i % 3 == 0;
      m.is_symlink = i % 4 == 1;
      m.hidden = i == 2;
      m.size = 1000ull * i;
      if (i % 2) m.modified = -5 + i;
      if (i % 3) m.mode = 0100644;
      if (m.is_dir) m.child_count = i;
      m.identity = vfs::Identity{1, static_cast<std::uint64_t>(i)};
      tab.files.push_back(m);
    }
    pane.tabs.push_back(tab);
  }
  pane.active_tab_id = "tab-5";
  const Json expected = state::to_json(pane);
  const std::string written = core::to_text(commands::pane_json(pane));
  EXPECT_EQ(written, expected.dump());  // the same keys in the same order
}

TEST_F(TabCommands, AListingWhoseUpdatesCouldNotAllBeSentAnswersTheWholeListing) {
  // Big enough for several batches; one entry in five a folder.
  const fs::path big = work / "big";
  fs::create_directories(big);
  for (int i = 0; i < 3000; ++i) {
    if (i % 5 == 0)
      fs::create_directories(big / ("d" + std::to_string(i)));
    else
      std::ofstream(big / ("f" + std::to_string(i)));
  }
  auto open = [&](const fs::path& folder, std::shared_ptr<commands::Channel> through) {
    app->host().open_channel = [through](const Json&) { return through; };
    return ok("change_dir", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", folder.string()}, {"onUpdate", "u"}});
  };
  // The folder comes in several updates when every one gets through.
  auto counting = std::make_shared<Collect>();
  EXPECT_EQ(open(big, counting)["streamed"], true);
  ASSERT_GT(counting->messages.size(), 2u) << "the folder must come in several updates";

  struct Case {
    std::size_t good;
    bool fail_last;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{1000, true}}) {
    const std::size_t good = c.good;
    open(home, std::make_shared<Collect>());  // leave, so that the folder is listed afresh
    auto failing = std::make_shared<FailsAfter>(c.good, c.fail_last);
    auto answer = open(big, failing);
    EXPECT_EQ(answer["streamed"], false) << good;
    EXPECT_EQ(answer["updates"], failing->messages.size()) << good;
    if (c.fail_last) {
      ASSERT_FALSE(failing->messages.empty());
      EXPECT_EQ(failing->messages.back()["complete"], false);  // all got through but the last
    } else {
      EXPECT_EQ(failing->messages.size(), good);
    }
    EXPECT_EQ(file_names(answer["tab"]), names_found(big)) << good;
    EXPECT_EQ(answer["tab"]["loading"], false) << good;
    // The answer's tab is the tab as the state holds it.
    auto listed = ok("tab_listing", {{"tabId", "tab-1"}});
    EXPECT_EQ(listed["revision"], answer["tab"]["revision"]) << good;
    EXPECT_EQ(listed["files"], answer["tab"]["files"]) << good;
  }
}
