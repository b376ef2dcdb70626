/*
 * Checks the model behind two panes of tabs: how tabs are made, listed, navigated, inserted and
 * removed, and which of their fields reach the JSON form. The fixture's backend works on a fake
 * router and numbers its tabs from one running counter, so an expected id such as tab-3 depends on
 * the order of the make_tab calls in that test. The fixture is built anew for each TEST_F, which
 * starts the numbers again at tab-1. Copies of a tab share its activity flag and stop state, and
 * the navigation checks use this to watch one navigation replace or end another.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_router.hpp"
#include "state/backend.hpp"
#include "vfs/posix.hpp"

using namespace tovrel;
using namespace tovrel::state;

namespace {

// Keeps the object's own iteration order, so comparing the result with a vector also fails when
// fields are merely reordered.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The path is built before name is moved away; with the two assignments swapped it would read a
// moved-from string.
vfs::FileMeta entry(std::string folder, std::string name) {
  vfs::FileMeta m;
  m.path = folder + "/" + name;
  m.name = std::move(name);
  return m;
}

class AppStateTest : public ::testing::Test {
 protected:
  Backend backend{tovrel::testing::fake_router()};

  // Makes tabs at /t0, /t1 and so on, and uses up n ids of the backend: pane_of(1, 0) followed by
  // pane_of(2, 1) gives tab-1, then tab-2 and tab-3. active indexes the tabs unchecked, so it must
  // be at least 0 and below n. The pane's id is left alone, so a test that needs a right pane sets
  // it.
  PaneState pane_of(int n, int active) {
    PaneState p;
    for (int i = 0; i < n; ++i) p.tabs.push_back(backend.make_tab(router::Location("/t" + std::to_string(i)), {}));
    p.active_tab_id = p.tabs[static_cast<std::size_t>(active)].id;
    return p;
  }
};

}  // namespace

TEST_F(AppStateTest, MakeTabNumbersTabsForTheLifeOfTheBackend) {
  auto first = backend.make_tab(router::Location("/home/ann/docs"), {entry("/home/ann/docs", "a.txt")});
  EXPECT_EQ(first.id, "tab-1");
  EXPECT_EQ(first.revision, 1u);
  EXPECT_EQ(first.current_path.text(), "/home/ann/docs");
  EXPECT_EQ(first.title, "docs");
  // The router gives the crumbs of a local path as local locations.
  ASSERT_EQ(first.crumbs.size(), vfs::posix::crumbs("/home/ann/docs").size());
  EXPECT_EQ(first.crumbs.back(), (vfs::Crumb{"docs", "local:///home/ann/docs"}));
  EXPECT_EQ(first.files.size(), 1u);
  // A tab made with its entries at hand starts idle, with generation 0, so its first navigation
  // gets number 1.
  EXPECT_FALSE(first.loading || first.needs_listing || first.prepared || first.unavailable);
  EXPECT_FALSE(first.activity->load());
  EXPECT_FALSE(first.cancel.stop_requested());
  EXPECT_EQ(first.generation, 0u);
  EXPECT_TRUE(first.back.empty() && first.forward.empty());

  // Numbers are never reused, whichever pane the tabs go to and after tabs are closed.
  AppState s;
  s.left_pane.tabs.push_back(std::move(first));
  s.right_pane.tabs.push_back(backend.make_tab(router::Location("/b"), {}));
  // Inserting tab-3 at index 0 pushes tab-1 to index 1, so the removal below closes tab-1. The
  // next tab is still tab-4.
  s.left_pane.insert_active(0, backend.make_tab(router::Location("/c"), {}), 2);
  EXPECT_TRUE(s.left_pane.remove(1, 3));
  EXPECT_EQ(backend.make_tab(router::Location("/d"), {}).id, "tab-4");
  EXPECT_EQ(s.right_pane.tabs[0].id, "tab-2");
}

TEST_F(AppStateTest, SetListingClearsTheStateFlagsAndKeepsHistoryAndRevision) {
  auto tab = backend.make_tab(router::Location("/a"), {});
  tab.revision = 7;
  tab.back = {"/x"};
  tab.forward = {"/y"};
  // All three flags are raised first, so that the checks after set_listing cannot pass on default
  // values.
  tab.loading = tab.needs_listing = tab.prepared = true;
  tab.unavailable = Failure::from("Connect to browse this folder");
  tab.set_listing(*backend.router, router::Location("zip:///a/b.zip"), {entry("/a/b.zip", "inner")});
  EXPECT_EQ(tab.current_path.text(), "zip:///a/b.zip");
  EXPECT_EQ(tab.title, "b.zip");
  EXPECT_FALSE(tab.capabilities.write);
  EXPECT_EQ(tab.files.size(), 1u);
  EXPECT_FALSE(tab.loading || tab.needs_listing || tab.prepared || tab.unavailable);
  EXPECT_EQ(tab.revision, 7u);
  EXPECT_EQ(tab.back, std::vector<std::string>{"/x"});
  EXPECT_EQ(tab.forward, std::vector<std::string>{"/y"});
}

TEST_F(AppStateTest, PushHistoryKeepsTheNewestFiftyAndEmptiesForward) {
  auto tab = backend.make_tab(router::Location("/now"), {});
  // back starts full, from /b0 to /b49. Adding the current path makes 51 entries, so the oldest,
  // /b0, drops out and /b1 comes to the front.
  for (int i = 0; i < 50; ++i) tab.back.push_back("/b" + std::to_string(i));
  tab.forward = {"/f1", "/f2"};
  tab.push_history();
  ASSERT_EQ(tab.back.size(), 50u);
  EXPECT_EQ(tab.back.front(), "/b1");
  EXPECT_EQ(tab.back.back(), "/now");
  EXPECT_TRUE(tab.forward.empty());

  auto fresh = backend.make_tab(router::Location("/x"), {});
  fresh.push_history();
  EXPECT_EQ(fresh.back, std::vector<std::string>{"/x"});
}

TEST_F(AppStateTest, InsertActivePlacesTheTabAndStampsIt) {
  auto pane = pane_of(2, 0);
  auto tab = backend.make_tab(router::Location("/new"), {});
  auto id = tab.id;
  // An index past the end means the end: 99 puts the tab third. The revision 12 is stamped on both
  // the tab and the pane.
  pane.insert_active(99, std::move(tab), 12);
  ASSERT_EQ(pane.tabs.size(), 3u);
  EXPECT_EQ(pane.tabs.back().id, id);
  EXPECT_EQ(pane.tabs.back().revision, 12u);
  EXPECT_EQ(pane.active_tab_id, id);
  EXPECT_EQ(pane.revision, 12u);

  auto front = backend.make_tab(router::Location("/front"), {});
  pane.insert_active(0, std::move(front), 13);
  EXPECT_EQ(pane.tabs.front().id, pane.active_tab_id);
}

// When the active tab is removed, its right neighbour becomes active, or its left one if it was
// the last: of four tabs, removing active index 2 activates 3, and removing active index 3
// activates 2. Removing an inactive tab leaves the active id as it was, even if its index shifts.
TEST_F(AppStateTest, RemoveChoosesTheNextActiveTab) {
  struct Case {
    const char* what;
    int tabs, active, remove;
    int active_after;  // index (before the removal) of the tab active afterwards
  };
  for (auto c :
       {Case{"active in the middle", 4, 2, 2, 3}, Case{"active last", 4, 3, 3, 2}, Case{"inactive", 4, 1, 3, 1},
        Case{"inactive before the active", 4, 2, 0, 2}, Case{"active first of two", 2, 0, 0, 1}}) {
    auto pane = pane_of(c.tabs, c.active);
    // A copy from before the removal, because active_after counts in the old order: once index 0
    // is gone, old index 2 sits at index 1.
    auto ids = pane.tabs;
    auto removed = pane.remove(static_cast<std::size_t>(c.remove), 9);
    ASSERT_TRUE(removed) << c.what;
    EXPECT_EQ(removed->id, ids[static_cast<std::size_t>(c.remove)].id) << c.what;
    EXPECT_EQ(pane.tabs.size(), static_cast<std::size_t>(c.tabs - 1)) << c.what;
    EXPECT_EQ(pane.active_tab_id, ids[static_cast<std::size_t>(c.active_after)].id) << c.what;
    EXPECT_EQ(pane.revision, 9u) << c.what;
  }
  // The only tab, or an index past the end: nothing changes.
  auto single = pane_of(1, 0);
  EXPECT_FALSE(single.remove(0, 5));
  auto two = pane_of(2, 1);
  EXPECT_FALSE(two.remove(2, 5));
  // The sums cover both panes: 1 + 2 tabs are still there, and a refused removal does not stamp
  // its revision 5.
  EXPECT_EQ(single.tabs.size() + two.tabs.size(), 3u);
  EXPECT_EQ(single.revision + two.revision, 0u);
}

TEST_F(AppStateTest, LookupsNameTheMissingTab) {
  AppState s;
  s.left_pane = pane_of(1, 0);
  s.right_pane = pane_of(2, 1);
  s.right_pane.id = PaneId::right;
  EXPECT_EQ(*s.tab_pane("tab-1"), PaneId::left);
  EXPECT_EQ(*s.tab_pane("tab-3"), PaneId::right);
  EXPECT_EQ(s.tab_pane("tab-9").error().message, "tab tab-9 not found");
  // Ids match whole and by case, so neither the bare prefix here nor TAB-2 below finds a tab.
  EXPECT_EQ(s.tab_pane("tab-").error().message, "tab tab- not found");
  EXPECT_EQ(s.right_pane.tab("tab-1").error().message, "no tab tab-1");
  EXPECT_EQ(s.right_pane.index_of("TAB-2").error().message, "no tab TAB-2");
  EXPECT_EQ(*s.right_pane.index_of("tab-3"), 1u);
  EXPECT_EQ((*s.right_pane.tab("tab-2"))->current_path.text(), "/t0");
  EXPECT_EQ(Failure::from(s.tab_pane("tab-9").error()).kind, failure::Kind::other);

  // The left pane is searched first.
  s.right_pane.tabs[0].id = "tab-1";
  EXPECT_EQ(*s.tab_pane("tab-1"), PaneId::left);

  std::optional<AppState> absent;
  EXPECT_EQ(initialized(absent).error().message, "state not initialized");
  absent.emplace();
  // The result points at the state inside the optional, not at a copy, so it must not be used
  // after that state is reset.
  EXPECT_EQ(*initialized(absent), &*absent);
}

TEST_F(AppStateTest, CopiesShareTheActivityFlagAndTheCancellationToken) {
  auto tab = backend.make_tab(router::Location("/a"), {entry("/a", "x")});
  TabState copy = tab;

  // Deep for everything else.
  copy.files.push_back(entry("/a", "y"));
  copy.back.push_back("/z");
  copy.generation = 5;
  EXPECT_EQ(tab.files.size(), 1u);
  EXPECT_TRUE(tab.back.empty());
  EXPECT_EQ(tab.generation, 0u);

  // Shared: the flag and the token.
  copy.activity->store(true);
  EXPECT_TRUE(tab.activity->load());
  copy.activity->store(false);
  // Taken from the original before the stop is requested through the copy, so the token proves
  // that both hold one stop state.
  auto old_token = tab.cancel.get_token();
  copy.cancel.request_stop();
  EXPECT_TRUE(old_token.stop_requested());
}

TEST_F(AppStateTest, BeginNavigationSupersedesTheRunningOne) {
  auto tab = backend.make_tab(router::Location("/a"), {});
  tab.connect_request = "req-1";
  auto first = tab.begin_navigation();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_FALSE(tab.connect_request);
  EXPECT_TRUE(tab.activity->load());
  EXPECT_EQ(first.activity.flag(), tab.activity);
  auto first_token = first.activity.token();
  EXPECT_FALSE(first_token.stop_requested());

  // A copy taken now (as a navigation task's commit would see it) follows the running navigation.
  TabState copy = tab;
  // This stops the first navigation's token and gives the tab a new flag and stop source. The copy
  // still holds the old source, which is why it reports a stop while the second token does not.
  auto second = tab.begin_navigation();
  EXPECT_EQ(second.generation, 2u);
  EXPECT_TRUE(first_token.stop_requested());
  EXPECT_TRUE(copy.cancel.stop_requested());
  EXPECT_FALSE(second.activity.token().stop_requested());
  EXPECT_NE(second.activity.flag(), first.activity.flag());

  // Ending the first navigation leaves the flag of the second alone.
  auto first_flag = first.activity.flag();
  { auto ended = std::move(first.activity); }
  EXPECT_FALSE(first_flag->load());
  EXPECT_TRUE(tab.activity->load());

  auto second_token = second.activity.token();
  { auto ended = std::move(second.activity); }
  EXPECT_FALSE(tab.activity->load());
  // Ending a navigation also stops its token, even though nothing replaced it.
  EXPECT_TRUE(second_token.stop_requested());
  EXPECT_TRUE(tab.cancel.stop_requested());
}

TEST_F(AppStateTest, JsonKeepsTheFieldOrderAndLeavesTheBookkeepingOut) {
  AppState s;
  s.revision = 4;
  s.left_pane = pane_of(1, 0);
  s.right_pane = pane_of(1, 0);
  s.right_pane.id = PaneId::right;
  s.active_pane = PaneId::right;
  s.left_pane.tabs[0].unavailable = Failure::from("cannot read /t0: Permission denied (os error 13)");
  s.left_pane.tabs[0].connect_request = "req";
  s.left_pane.tabs[0].files = {entry("/t0", "f")};

  Json j = to_json(s);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"revision", "left_pane", "right_pane", "active_pane", "clipboard",
                                               "undo_label"}));
  EXPECT_EQ(j["active_pane"], "right");
  EXPECT_TRUE(j["clipboard"].is_null() && j["undo_label"].is_null());
  EXPECT_EQ(keys(j["left_pane"]), (std::vector<std::string>{"id", "revision", "tabs", "active_tab_id"}));
  EXPECT_EQ(j["right_pane"]["id"], "right");
  const Json& tab = j["left_pane"]["tabs"][0];
  // connect_request was set above and is still absent here, as are prepared, generation, activity
  // and cancel.
  EXPECT_EQ(keys(tab),
            (std::vector<std::string>{"id", "revision", "loading", "needs_listing", "current_path", "unavailable",
                                      "title", "crumbs", "capabilities", "files", "back", "forward"}));
  EXPECT_EQ(tab["unavailable"], to_json(*s.left_pane.tabs[0].unavailable));
  EXPECT_EQ(tab["files"][0], vfs::to_json(s.left_pane.tabs[0].files[0]));
  EXPECT_EQ(tab["crumbs"].back().dump(), R"({"name":"t0","path":"local:///t0"})");
  EXPECT_TRUE(j["right_pane"]["tabs"][0]["unavailable"].is_null());

  s.clipboard = ClipboardContent{ClipboardOp::cut, {"/a", "/b"}};
  s.undo_label = "Move 2 items";
  j = to_json(s);
  EXPECT_EQ(j["clipboard"].dump(), R"({"operation":"cut","paths":["/a","/b"]})");
  EXPECT_EQ(j["undo_label"], "Move 2 items");
}

TEST(StateReaders, AcceptExactlyTheWireStrings) {
  EXPECT_EQ(*read_pane_id(Json("left")), PaneId::left);
  EXPECT_EQ(*read_pane_id(Json("right")), PaneId::right);
  EXPECT_EQ(*read_clipboard_op(Json("copy")), ClipboardOp::copy);
  EXPECT_EQ(*read_clipboard_op(Json("cut")), ClipboardOp::cut);
  for (const char* text : {R"("Left")", R"("left ")", R"("")", "1", "null", R"(["left"])"})
    EXPECT_FALSE(read_pane_id(Json::parse(text))) << text;
  // The wire word for moving is "cut", so "move" is refused like a wrong case or a value that is
  // not a string.
  for (const char* text : {R"("Copy")", R"("move")", "true"})
    EXPECT_FALSE(read_clipboard_op(Json::parse(text))) << text;
  EXPECT_EQ(read_pane_id(Json("up")).error().message, "unknown variant `up`, expected `left` or `right`");
}
