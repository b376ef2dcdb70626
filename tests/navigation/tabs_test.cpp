/*
 * Exercises the life of tabs: building the window state, listing a pending tab on first use, and
 * preparing, connecting and cancelling remote tabs. init_state creates tabs that need a listing
 * but reads no folder; load_tab or navigate later fills them and reports progress through the
 * update callback. The concurrent tests use gates and held connects to stop one operation at a
 * known point before starting another. Revisions and generations are compared to tell an unchanged
 * tab from one that was touched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/workspace_store.hpp"
#include "support.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::testing;
using navigation::Destination;
namespace fs = std::filesystem;

using tovrel::testing::names;

namespace {

// Owns a fresh directory for one test and removes it with its contents when the test leaves scope,
// including after a failed assertion.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "nav-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// ---- init_state -------------------------------------------------------------------------------------

TEST_F(NavigationTest, InitStateBuildsOnceFromTheRequestedFolderOrTheHomeFolder) {
  // With neither a store nor a requested folder, both panes open at the home folder set in the
  // fixture.
  auto first = navigation::init_state(*backend, sessions, nullptr, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->active_pane, state::PaneId::left);
  for (const auto* pane : {&first->left_pane, &first->right_pane}) {
    ASSERT_EQ(pane->tabs.size(), 1u);
    const auto& t = pane->tabs[0];
    EXPECT_EQ(t.current_path.text(), "local:///home/me");
    // The tab is pending, not loading: it has a path and no files until load_tab is called for it.
    EXPECT_TRUE(t.needs_listing);
    EXPECT_FALSE(t.loading);
    EXPECT_TRUE(t.files.empty());
    EXPECT_EQ(pane->active_tab_id, t.id);
    EXPECT_EQ(pane->revision, 1u);
  }
  // Ids are unique across the window, not just within a pane, because calls such as load_tab find
  // a tab by id alone.
  EXPECT_NE(first->left_pane.tabs[0].id, first->right_pane.tabs[0].id);
  // New tabs draw on this counter, so an unchanged value later shows that the second init_state
  // created none.
  const auto counter = backend->tab_counter.load();

  // A second call (a reloaded web view) answers the installed state: nothing is created or replaced,
  // even when a folder is named now.
  ASSERT_TRUE(change_dir("tab-1", "/start"));
  auto again = navigation::init_state(*backend, sessions, nullptr, std::string("/start/inner"));
  ASSERT_TRUE(again);
  EXPECT_EQ(backend->tab_counter.load(), counter);
  // The left tab still shows /start, where change_dir took it, and not the /start/inner named in
  // the second call. Its listing survives too, so a reloaded view need not read the folder again.
  EXPECT_EQ(again->left_pane.tabs[0].current_path.text(), "local:///start");
  EXPECT_EQ(names(again->left_pane.tabs[0].files), (std::vector<std::string>{"inner", "a.txt"}));
}

TEST_F(NavigationTest, InitStateWithARequestedFolderShowsItInBothPanes) {
  auto app = navigation::init_state(*backend, sessions, nullptr, std::string("/start/inner"));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->left_pane.tabs[0].current_path.text(), "local:///start/inner");
  EXPECT_EQ(app->right_pane.tabs[0].current_path.text(), "local:///start/inner");
  EXPECT_EQ(app->left_pane.tabs[0].title, "inner");
  EXPECT_EQ(app->active_pane, state::PaneId::left);
  // Nothing was read for the pending tabs, and none is watched.
  for (const auto& call : disk->calls()) EXPECT_EQ(call, "watch");
}

TEST_F(NavigationTest, InitStateRestoresTheSavedLayoutOfTheStore) {
  TempDir config;
  // Sixty history entries, /old/0 to /old/59, exceed what a restored tab keeps.
  Json back = Json::array();
  for (int i = 0; i < 60; ++i) back.push_back("/old/" + std::to_string(i));
  Json layout = {{"left",
                  {{"tabs", Json::array({Json{{"path", "/start"},
                                              {"back", back},
                                              {"terminals",
                                               {{"terminals", Json::array({Json{{"name", "sh"}, {"folder", "/start"}},
                                                                           Json{{"name", "gone"}, {"folder", ""}}})},
                                                {"active", 5}}}},
                                         Json{{"path", "ssh://backup/var/log"}}})},
                   {"active", 9}}},
                 {"right", {{"tabs", Json::array()}, {"active", 0}}},
                 {"active", "right"}};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store below is created on the same directory.
  std::ofstream(config.path() / "session.json") << Json{{"version", 1}, {"workspace", layout}}.dump(2);
  workspaces::Workspaces store(config.path(), "box/me", std::nullopt, true);

  auto app = navigation::init_state(*backend, sessions, &store, std::nullopt);
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(app->revision, 1u);
  EXPECT_EQ(app->active_pane, state::PaneId::right);
  ASSERT_EQ(app->left_pane.tabs.size(), 2u);
  const auto& local = app->left_pane.tabs[0];
  const auto& remote = app->left_pane.tabs[1];
  EXPECT_EQ(local.current_path.text(), "local:///start");
  ASSERT_EQ(local.back.size(), 50u);
  // The oldest entries go first: 60 saved less 50 kept drops /old/0 to /old/9, leaving /old/10 in
  // front.
  EXPECT_EQ(local.back.front(), "/old/10");
  EXPECT_TRUE(local.needs_listing && remote.needs_listing);
  EXPECT_FALSE(local.unavailable);
  // The remote tab comes back with its path and a reason for being unavailable. Restoring makes no
  // connection, which the connect count below confirms.
  ASSERT_TRUE(remote.unavailable);
  EXPECT_EQ(remote.unavailable->message, "Not connected: restoring a session never signs in to remote hosts");
  EXPECT_EQ(app->left_pane.active_tab_id, remote.id);  // the saved index held to the last tab
  // The saved right pane had no tabs. It is given one at the home folder, so the pane still has a
  // tab to show.
  ASSERT_EQ(app->right_pane.tabs.size(), 1u);
  EXPECT_EQ(app->right_pane.tabs[0].current_path.text(), "local:///home/me");
  EXPECT_EQ(connects.load(), 0);

  // Only the tab with terminals is in the restored map, cleaned for restoring.
  auto terminals = sessions.take_restored_terminals();
  ASSERT_EQ(terminals.size(), 1u);
  ASSERT_TRUE(terminals.contains(local.id));
  // The terminal named gone has an empty folder and is dropped. One remains, so the saved index 5
  // is held to 1 - 1 = 0.
  ASSERT_EQ(terminals[local.id].terminals.size(), 1u);
  EXPECT_EQ(terminals[local.id].terminals[0].name, "sh");
  EXPECT_EQ(terminals[local.id].active, 0u);
  // Taking the restored terminals hands them over once; a second call finds nothing. The live list
  // checked next still counts the tab's terminals, so taking them does not lose them from the
  // session.
  EXPECT_TRUE(sessions.take_restored_terminals().empty());
  EXPECT_EQ(sessions.live_terminals().size(), 1u);

  // The first load_tab of a restored tab streams its listing.
  Updates updates;
  // Works on a tab that came from the store just as on a new one, because restoring left
  // needs_listing set.
  auto listed = navigation::load_tab(*backend, local.id, updates.emit());
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(listed->files), (std::vector<std::string>{"inner", "a.txt"}));
}

TEST_F(NavigationTest, AStoredLayoutThatDoesNotReadStartsAtHome) {
  TempDir config;
  // The saved tab lacks its path and the right pane is a number, so the layout cannot be read.
  // init_state must still succeed and fall back to the home folder instead of passing the error
  // on.
  std::ofstream(config.path() / "session.json")
      << R"({"version": 1, "workspace": {"left": {"tabs": [{"back": []}], "active": 0}, "right": 1, "active": "left"}})";
  workspaces::Workspaces store(config.path(), "box/me", std::nullopt, true);
  auto app = navigation::init_state(*backend, sessions, &store, std::nullopt);
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(app->left_pane.tabs[0].current_path.text(), "local:///home/me");
}

TEST_F(NavigationTest, StartFolderGivesTheFolderOfAFile) {
  // A file is answered with its parent folder, and a folder with itself less any trailing slash. A
  // path that does not exist is an error, not a fallback to some ancestor.
  EXPECT_EQ(*navigation::start_folder(*router, "/start/a.txt"), "local:///start");
  EXPECT_EQ(*navigation::start_folder(*router, "/start/inner/"), "local:///start/inner");
  EXPECT_EQ(navigation::start_folder(*router, "/none").error().message, "cannot resolve /none");
}

// ---- load_tab ---------------------------------------------------------------------------------------

TEST_F(NavigationTest, LoadTabOfAListedTabAnswersItUnchanged) {
  start_at();
  // start_at leaves the tab pending, so this navigation is what gives it a listing. Without it,
  // load_tab would list the folder and emit updates.
  ASSERT_TRUE(change_dir("tab-1", "/start"));
  const auto revision = app_revision();
  Updates updates;
  auto t = navigation::load_tab(*backend, "tab-1", updates.emit());
  ASSERT_TRUE(t);
  EXPECT_EQ(updates.size(), 0u);
  EXPECT_EQ(app_revision(), revision);
  EXPECT_EQ(names(t->files), (std::vector<std::string>{"inner", "a.txt"}));
  // An id that no tab has is an error of the call itself, unlike a folder that cannot be listed,
  // which is recorded in the tab.
  EXPECT_EQ(navigation::load_tab(*backend, "tab-7", updates.emit()).error().message, "tab tab-7 not found");
}

TEST_F(NavigationTest, LoadTabFallsBackToTheNearestListableAncestor) {
  // Neither deeper nor gone exists, so the search climbs two levels, from /start/gone/deeper to
  // /start.
  start_at("/start/gone/deeper");
  Updates updates;
  auto t = navigation::load_tab(*backend, "tab-1", updates.emit());
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->current_path.text(), "local:///start");
  EXPECT_FALSE(t->unavailable);
  EXPECT_FALSE(t->loading);
  EXPECT_FALSE(t->needs_listing);
  EXPECT_TRUE(t->back.empty());  // lazy listing never moves the history
  auto list = updates.list();
  ASSERT_EQ(list.size(), 2u);  // the loading update, then the listing
  ASSERT_TRUE(list[0].tab);
  EXPECT_TRUE(list[0].tab->loading);
  EXPECT_FALSE(list[0].complete);
  // The loading update still carries the requested path; the tab moves to the ancestor once that
  // one has been listed.
  EXPECT_EQ(list[0].tab->current_path.text(), "local:///start/gone/deeper");
  EXPECT_TRUE(list[1].complete);
  // The closing update and the returned tab carry the same revision, so a receiver can tell that
  // both describe one state.
  EXPECT_EQ(list[1].revision, t->revision);
}

TEST_F(NavigationTest, LoadTabRecordsTheFailureOfTheRootInTheTab) {
  start_at("/nope");
  // /nope does not exist, so load_tab climbs to the root, and the gate makes that last candidate
  // fail too. The error is queued beforehand because load_tab runs on this thread, leaving nobody
  // to send while it waits.
  auto gate = disk->gate("/");
  gate.send(vfs::ListingItem(std::unexpect, Error("cannot read /: Permission denied (os error 13)")));
  Updates updates;
  auto t = navigation::load_tab(*backend, "tab-1", updates.emit());
  ASSERT_TRUE(t);  // a recorded failure does not fail the command
  ASSERT_TRUE(t->unavailable);
  EXPECT_EQ(t->unavailable->message, "cannot read /: Permission denied (os error 13)");
  EXPECT_FALSE(t->loading);
  auto list = updates.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].complete);
  // The failure also reaches the update callback: the closing update is complete and carries the
  // error, so a listener does not wait for more.
  ASSERT_TRUE(list[1].error);
  EXPECT_EQ(list[1].revision, t->revision);
}

TEST_F(NavigationTest, TwoLoadTabsOfOneTabListItOnce) {
  start_at();
  // Keeps the first listing open until the batch is sent. A gate serves one stream, so a second
  // listing would return inner and a.txt from the disk instead of the single entry checked below.
  auto gate = disk->gate("/start");
  Updates first_updates;
  auto first =
      std::async(std::launch::async, [&] { return navigation::load_tab(*backend, "tab-1", first_updates.emit()); });
  // The first update means that the first call has taken on the listing; starting the second call
  // earlier could let it become the one that lists.
  ASSERT_TRUE(eventually([&] { return first_updates.size() == 1; }));
  Updates second_updates;
  auto second =
      std::async(std::launch::async, [&] { return navigation::load_tab(*backend, "tab-1", second_updates.emit()); });
  gate.send(listing_batch({file("/start", "only")}, true));
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // Holds whichever way the threads run: the second call either waits for the first or finds the
  // tab already listed, and in both cases emits nothing of its own.
  EXPECT_EQ(second_updates.size(), 0u);
  EXPECT_EQ(names(b->files), std::vector<std::string>{"only"});
  EXPECT_EQ(b->revision, a->revision);
}

TEST_F(NavigationTest, LoadTabOfARemoteFileConnectsAndListsItsFolder) {
  start_at("ssh://backup/srv/data/readme");
  Updates updates;
  auto t = navigation::load_tab(*backend, "tab-1", updates.emit());
  ASSERT_TRUE(t) << t.error().message;
  // Finding that readme is a file and then listing its folder share one connection.
  EXPECT_EQ(connects.load(), 1);
  EXPECT_EQ(t->current_path.text(), "ssh://backup/srv/data");
  EXPECT_FALSE(t->unavailable);
  EXPECT_EQ(names(t->files), (std::vector<std::string>{"logs", "readme"}));
}

TEST_F(NavigationTest, ANavigationDuringLoadTabWinsAndLoadTabRecordsTheInterruption) {
  start_at("ssh://backup/srv/data");
  hold_connect = true;
  Updates updates;
  auto loading =
      std::async(std::launch::async, [&] { return navigation::load_tab(*backend, "tab-1", updates.emit()); });
  ASSERT_TRUE(eventually([&] { return connects.load() == 1; }));
  hold_connect = false;
  disk->add_dir("/elsewhere");
  // The gate is opened before the navigation starts and stays empty for now, so the new listing
  // cannot finish before load_tab's answer has been checked.
  auto gate = disk->gate("/elsewhere");
  Updates nav_updates;
  auto nav = change_dir_async("tab-1", "/elsewhere", nav_updates);
  auto t = loading.get();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->unavailable);
  // load_tab still succeeds, with the interruption recorded in the tab. No batch of the new
  // navigation has been sent yet, so nothing has cleared that note.
  EXPECT_EQ(t->unavailable->message, navigation::kInterrupted);
  EXPECT_FALSE(t->loading);
  gate.send(listing_batch({file("/elsewhere", "e")}, true));
  auto done = nav.get();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->tab.unavailable);  // cleared by the navigation's first batch
  EXPECT_EQ(done->tab.current_path.text(), "local:///elsewhere");
}

// ---- remote tabs ------------------------------------------------------------------------------------

TEST_F(NavigationTest, CancellingAConnectAnswersTheConnectWithTheTab) {
  start_at();
  // Preparing points the tab at the remote folder without connecting, and already adds the folder
  // it leaves to the history.
  auto pane =
      navigation::prepare_remote_location(*backend, state::PaneId::left, std::string("tab-1"), "ssh://backup/srv/data");
  ASSERT_TRUE(pane) << pane.error().message;
  auto prepared = tab("tab-1");
  EXPECT_TRUE(prepared.prepared);
  EXPECT_EQ(prepared.unavailable->message, "Connect to browse this folder");
  EXPECT_EQ(prepared.back, std::vector<std::string>{"local:///start"});
  EXPECT_EQ(pane->revision, prepared.revision);

  hold_connect = true;
  Updates updates;
  auto connecting = std::async(std::launch::async, [&] {
    return navigation::navigate(*backend, state::PaneId::left, "tab-1",
                                Destination::connect(router::Location("ssh://backup/srv/data"), "req-2"),
                                updates.emit());
  });
  // The cancel calls must come while the connect is held; before that there would be no request to
  // match.
  ASSERT_TRUE(eventually([&] { return connects.load() == 1; }));
  // An earlier request id or another path changes nothing.
  const auto generation = tab("tab-1").generation;
  EXPECT_EQ(navigation::cancel_navigation(*backend, "tab-1", "ssh://backup/srv/data", "req-1")->generation, generation);
  EXPECT_EQ(navigation::cancel_navigation(*backend, "tab-1", "ssh://backup/srv", "req-2")->generation, generation);
  // Path and request id both match now, so the cancel takes effect: the generation goes up by one,
  // which marks the pending connect as outdated.
  auto cancelled = navigation::cancel_navigation(*backend, "tab-1", "ssh://backup/srv/data", "req-2");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->generation, generation + 1);
  EXPECT_FALSE(cancelled->loading);
  auto answered = connecting.get();
  ASSERT_TRUE(answered) << answered.error().message;
  // A cancelled connect is not an error. It answers with the tab as it now stands, and
  // still_current tells the caller that the result no longer applies.
  EXPECT_FALSE(answered->still_current);
  EXPECT_EQ(answered->tab.current_path.text(), "ssh://backup/srv/data");
  EXPECT_FALSE(answered->tab.loading);
  // The connect ended before any listing began, so there was no progress to report.
  EXPECT_EQ(updates.size(), 0u);

  // Connecting again lists it; the prepared tab's history entry is not added twice.
  hold_connect = false;
  auto listed =
      navigation::navigate(*backend, state::PaneId::left, "tab-1",
                           Destination::connect(router::Location("ssh://backup/srv/data"), "req-3"), updates.emit());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->tab.back, std::vector<std::string>{"local:///start"});
  EXPECT_FALSE(listed->tab.unavailable);
  EXPECT_FALSE(listed->tab.prepared);
}

TEST_F(NavigationTest, PreparingARemoteLocation) {
  start_at();
  // Without a tab id the call asks for a new tab, but a local path is refused before that matters.
  EXPECT_EQ(navigation::prepare_remote_location(*backend, state::PaneId::left, std::nullopt, "/start").error().message,
            "Only server locations can be prepared without connecting");
  // The path the tab shows already: listing and history stay.
  ASSERT_TRUE(change_dir("tab-1", "/start/inner"));
  ASSERT_TRUE(navigation::prepare_remote_location(*backend, state::PaneId::left, std::string("tab-1"), "ssh://h/x"));
  ASSERT_TRUE(navigation::prepare_remote_location(*backend, state::PaneId::left, std::string("tab-1"), "ssh://h/x"));
  auto t = tab("tab-1");
  // /start comes from change_dir and /start/inner from the first prepare; the second prepare of
  // the same location adds nothing.
  EXPECT_EQ(t.back, (std::vector<std::string>{"local:///start", "local:///start/inner"}));
  EXPECT_EQ(navigation::prepare_remote_location(*backend, state::PaneId::left, std::string("tab-2"), "ssh://h/x")
                .error()
                .message,
            "no tab tab-2");
  // New tabs up to 40 per pane.
  for (int i = 1; i < 39; ++i)
    ASSERT_TRUE(navigation::prepare_remote_location(*backend, state::PaneId::left, std::nullopt, "ssh://h/x"));
  // The tab from start_at and the 38 added by the loop make 39, so this call fills the last free
  // place.
  auto fortieth = navigation::prepare_remote_location(*backend, state::PaneId::left, std::nullopt, "ssh://h/y");
  ASSERT_TRUE(fortieth);
  EXPECT_EQ(fortieth->tabs.size(), 40u);
  // A tab added by preparing goes to the end of the pane and becomes the active one.
  EXPECT_EQ(fortieth->active_tab_id, fortieth->tabs.back().id);
  EXPECT_TRUE(fortieth->tabs.back().prepared);
  EXPECT_EQ(
      navigation::prepare_remote_location(*backend, state::PaneId::left, std::nullopt, "ssh://h/z").error().message,
      "A pane can contain at most 40 tabs");
}
