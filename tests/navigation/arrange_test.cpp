// Opening, closing, reopening and arranging tabs, on the in-memory disk of support.hpp.
#include <gtest/gtest.h>

#include <future>

#include "navigation/arrange.hpp"
#include "support.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::testing;
using state::PaneId;

using tovrel::testing::names;

namespace {

// Keeps tab-bar order, so comparing two results checks the position of the tabs as well as which
// ones are there.
std::vector<std::string> ids(const state::PaneState& pane) {
  std::vector<std::string> out;
  for (const auto& t : pane.tabs) out.push_back(t.id);
  return out;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The helpers here hand out copies of the shared state, so a test can hold a snapshot from before
// a command and compare it with one taken afterwards. A snapshot never follows later commands;
// call the helper again to see their effect.
class ArrangeTest : public NavigationTest {
 protected:
  // The temporary from lock() lives until the end of the return statement, by which time the pane
  // has been copied out. The app state must already be set, by start_at() or install(), because it
  // is dereferenced without a check.
  state::PaneState pane(PaneId id) { return (*backend->state.lock())->pane(id); }
  state::AppState app() { return **backend->state.lock(); }

  // Opens tabs until the pane holds `count`; answers the pane.
  state::PaneState fill(PaneId id, std::size_t count, const std::string& path = "/start") {
    // Starts from what the pane already holds, so `count` is a total and not a number of tabs to
    // add. A pane that already has that many is returned as it stands.
    state::PaneState out = pane(id);
    while (out.tabs.size() < count) {
      auto opened = navigation::new_tab(*backend, id, path);
      EXPECT_TRUE(opened) << opened.error().message;
      // A refused tab never makes the pane grow, so without this break the loop would run forever.
      // The EXPECT above has already recorded the failure.
      if (!opened) break;
      out = *opened;
    }
    return out;
  }

  // Oldest first: closing a tab adds its record at the back, and reopening takes from the back.
  std::vector<session::SavedTab> closed() { return *sessions.closed_tabs.lock(); }

  // Replaces the app state with one whose left pane holds `count` listed tabs on /start/inner, the one
  // at `active` active, and whose right pane holds one; answers the left pane.
  state::PaneState install(std::size_t count, std::size_t active) {
    state::AppState fresh;
    // A nonzero base. Callers read app_revision() after installing and compare against that, so no
    // test depends on this exact number.
    fresh.revision = 10;
    for (std::size_t i = 0; i < count; ++i)
      fresh.left_pane.tabs.push_back(backend->make_tab(router::Location("local:///start/inner"), {}));
    // `active` indexes the tabs just added, so it must be less than `count`, and `count` must be
    // at least one.
    fresh.left_pane.active_tab_id = fresh.left_pane.tabs[active].id;
    fresh.right_pane.tabs.push_back(backend->make_tab(router::Location("local:///start"), {}));
    fresh.right_pane.active_tab_id = fresh.right_pane.tabs[0].id;
    *backend->state.lock() = fresh;
    // The state assigned above is a copy of `fresh`, so the returned pane keeps the order and ids
    // from before any later command.
    return fresh.left_pane;
  }
};

}  // namespace

// There is no start_at() here, so the state is still absent. The made-up id tab-1 does no harm,
// since each command must report the missing state before it looks for a tab.
TEST_F(ArrangeTest, EveryCommandNeedsTheAppState) {
  std::vector<std::pair<const char*, std::optional<Error>>> cases;
  // The commands answer with different result types, so a generic lambda reduces each to an
  // optional error. A command that wrongly succeeds becomes nullopt and fails the ASSERT below
  // under its own name.
  auto error_of = [](auto r) { return r ? std::nullopt : std::optional<Error>(r.error()); };
  cases.emplace_back("new_tab", error_of(navigation::new_tab(*backend, PaneId::left, "/start")));
  cases.emplace_back("close_tab", error_of(navigation::close_tab(*backend, sessions, PaneId::left, "tab-1")));
  cases.emplace_back("reopen_tab", error_of(navigation::reopen_tab(*backend, sessions, PaneId::left)));
  cases.emplace_back("set_active_tab", error_of(navigation::set_active_tab(*backend, PaneId::left, "tab-1")));
  cases.emplace_back("reorder_tab", error_of(navigation::reorder_tab(*backend, PaneId::left, "tab-1", 0)));
  cases.emplace_back("move_tab", error_of(navigation::move_tab(*backend, PaneId::left, "tab-1", std::nullopt)));
  cases.emplace_back("set_active_pane", error_of(navigation::set_active_pane(*backend, PaneId::right)));
  for (const auto& [name, error] : cases) {
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->message, "state not initialized") << name;
  }
}

// ---- new_tab ----------------------------------------------------------------------------------------

TEST_F(ArrangeTest, NewTabOpensTheCanonicalFolderAsTheLastActiveTab) {
  start_at();
  const auto before = app_revision();
  // The tilde has to be resolved before it is stored: the tab's path is expected to be the full
  // home folder, not the text passed in.
  auto opened = navigation::new_tab(*backend, PaneId::right, "~");
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_EQ(opened->tabs.size(), 2u);
  const auto& t = opened->tabs.back();
  EXPECT_EQ(t.current_path.text(), "local:///home/me");
  EXPECT_EQ(names(t.files), std::vector<std::string>{"docs"});
  EXPECT_FALSE(t.needs_listing);
  EXPECT_FALSE(t.loading);
  EXPECT_TRUE(t.back.empty());
  EXPECT_EQ(opened->active_tab_id, t.id);
  // One command takes one new revision and stamps it on the app, the pane and the new tab alike,
  // which is why the three checks expect the same number.
  EXPECT_EQ(app_revision(), before + 1);
  EXPECT_EQ(t.revision, before + 1);
  EXPECT_EQ(opened->revision, before + 1);
  EXPECT_EQ(disk->calls().back(), "watch /home/me");  // the new tab's folder is watched; the pending ones not

  // A folder that cannot be resolved makes no tab.
  auto missing = navigation::new_tab(*backend, PaneId::right, "/nowhere");
  // The failure must leave no trace: the tab count and the revision are still those left by the
  // successful call above.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot resolve /nowhere");
  EXPECT_EQ(pane(PaneId::right).tabs.size(), 2u);
  EXPECT_EQ(app_revision(), before + 1);
}

TEST_F(ArrangeTest, APaneHoldsAtMostFortyTabs) {
  start_at();
  // Stops one short of the limit so that the next call shows the fortieth tab is still accepted.
  auto full = fill(PaneId::left, 39);
  ASSERT_EQ(full.tabs.size(), 39u);
  ASSERT_TRUE(navigation::new_tab(*backend, PaneId::left, "/start"));  // the 40th
  const auto revision = app_revision();

  // A full pane refuses new and reopened tabs; a remembered tab stays remembered.
  ASSERT_TRUE(navigation::close_tab(*backend, sessions, PaneId::right, pane(PaneId::right).tabs[0].id));
  ASSERT_EQ(closed().size(), 1u);
  // Read after the close, which itself raises the revision. The refused calls are measured against
  // this value, while `revision` only serves to show that the close counted.
  const auto before = app_revision();
  // Both calls run, in this order, while the list is being built, before the loop body checks
  // either answer.
  for (auto r : {navigation::new_tab(*backend, PaneId::left, "/start"),
                 navigation::reopen_tab(*backend, sessions, PaneId::left)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "A pane can contain at most 40 tabs");
  }
  EXPECT_EQ(closed().size(), 1u);
  EXPECT_EQ(pane(PaneId::left).tabs.size(), 40u);
  EXPECT_EQ(app_revision(), before);
  EXPECT_GT(before, revision);

  // Inserting re-checks the room: a tab made meanwhile is dropped.
  auto late = navigation::append_tab(*backend, PaneId::left, backend->make_tab(router::Location("local:///start"), {}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "A pane can contain at most 40 tabs");
  EXPECT_EQ(pane(PaneId::left).tabs.size(), 40u);
  // The right pane passes because closing its only tab left a replacement there, so it holds one
  // of its forty.
  EXPECT_FALSE(navigation::check_room(*backend, PaneId::left));
  EXPECT_TRUE(navigation::check_room(*backend, PaneId::right));
}

// ---- close_tab --------------------------------------------------------------------------------------

TEST_F(ArrangeTest, ClosingChoosesTheNextActiveTab) {
  struct Case {
    std::size_t active;  // index of the active tab before
    std::size_t closed;  // index of the closed tab
    std::size_t next;    // index (before closing) of the tab active afterwards
  };
  // Closing the active tab activates its right neighbour (2 gives way to 3, 0 to 1), or the left
  // one when it was last (4 gives way to 3). Closing an inactive tab changes nothing: with 1
  // active, closing 3 leaves 1 active.
  for (const Case c : {Case{2, 2, 3}, Case{4, 4, 3}, Case{1, 3, 1}, Case{0, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "closing " << c.closed << " with " << c.active << " active");
    // Each case gets a fresh pane of five, so the indexes do not depend on the case before. The
    // list of closed tabs is not reset, which is why the checks below look only at its last entry.
    const auto five = install(5, c.active);
    const auto before = app_revision();
    auto after = navigation::close_tab(*backend, sessions, PaneId::left, five.tabs[c.closed].id);
    ASSERT_TRUE(after) << after.error().message;
    auto expected = ids(five);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.closed));
    EXPECT_EQ(ids(*after), expected);
    // `next` is an index from before the closing, so the id is looked up in `five`. In `after` the
    // tabs behind the closed one have moved down by one.
    EXPECT_EQ(after->active_tab_id, five.tabs[c.next].id);
    EXPECT_EQ(after->revision, before + 1);
    EXPECT_EQ(app_revision(), before + 1);
    EXPECT_EQ(ids(pane(PaneId::left)), expected);
    ASSERT_FALSE(closed().empty());
    EXPECT_EQ(closed().back().path, "local:///start/inner");
  }
}

TEST_F(ArrangeTest, ClosingTheOnlyTabLeavesATabOnTheHomeFolder) {
  start_at();
  const std::string only = pane(PaneId::right).tabs[0].id;
  auto after = navigation::close_tab(*backend, sessions, PaneId::right, only);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->tabs.size(), 1u);
  const auto& t = after->tabs[0];
  // The pane gets a new tab with a new id, not the old one sent home, so the closed id stays gone
  // and its record can be reopened separately.
  EXPECT_NE(t.id, only);
  EXPECT_EQ(t.current_path.text(), "local:///home/me");
  EXPECT_EQ(names(t.files), std::vector<std::string>{"docs"});
  EXPECT_EQ(after->active_tab_id, t.id);
  EXPECT_EQ(t.revision, app_revision());
  EXPECT_EQ(after->revision, app_revision());
  ASSERT_EQ(closed().size(), 1u);
  EXPECT_EQ(closed()[0].path, "local:///start");

  // A tab that is not in the named pane.
  auto wrong = navigation::close_tab(*backend, sessions, PaneId::left, t.id);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "no tab " + t.id);
  EXPECT_EQ(closed().size(), 1u);
}

TEST_F(ArrangeTest, ClosingATabStopsItsNavigation) {
  start_at();
  // A second tab keeps the left pane from running empty, so closing tab-1 does not also bring in a
  // replacement on the home folder.
  fill(PaneId::left, 2);
  disk->add_dir("/slow");
  auto gate = disk->gate("/slow");
  Updates updates;
  auto running = change_dir_async("tab-1", "/slow", updates);
  // Waits until the navigation has really begun. Closing earlier could remove the tab before there
  // was anything to cancel, and the test would prove nothing.
  ASSERT_TRUE(eventually([&] { return tab("tab-1").activity->load(); }));
  ASSERT_TRUE(navigation::close_tab(*backend, sessions, PaneId::left, "tab-1"));
  // The gate is still open, so only the cancelled token can end the navigation.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto ended = running.get();
  // Two endings are accepted: an error, or a result marked as no longer current. A result that
  // still claims to be current would mean the closed tab had gone on navigating.
  EXPECT_FALSE(ended && ended->still_current);
}

// ---- reopen_tab -------------------------------------------------------------------------------------

TEST_F(ArrangeTest, TwentyClosedTabsAreRememberedAndReopenNewestFirst) {
  start_at();
  for (int i = 0; i < 21; ++i) disk->add_dir("/many/f" + std::to_string(i));
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(navigation::new_tab(*backend, PaneId::left, "/many/f" + std::to_string(i)));
  // Close them all from the left pane, oldest first.
  for (int i = 0; i < 21; ++i) {
    // New tabs go to the end and index 0 is the starting tab, so index 1 is the oldest opened tab
    // still there. The list is read again each time because every close shifts the rest down: f0
    // goes first, f20 last.
    const auto tabs = pane(PaneId::left).tabs;
    ASSERT_TRUE(navigation::close_tab(*backend, sessions, PaneId::left, tabs[1].id));
  }
  // Twenty-one were closed and twenty are kept, so the oldest record is dropped to make room and
  // f1 becomes the front.
  ASSERT_EQ(closed().size(), 20u);
  EXPECT_EQ(closed().front().path, "local:///many/f1");  // f0 was pushed out

  // Reopened in reverse order, into whichever pane is named, each as its pane's active last tab.
  for (int i = 20; i >= 1; --i) {
    // Odd numbers go right and even ones left, although all were closed from the left pane: the
    // record does not tie a tab to the pane it came from. After f1 the list is empty, which the
    // last call relies on.
    const PaneId into = i % 2 ? PaneId::right : PaneId::left;
    auto back = navigation::reopen_tab(*backend, sessions, into);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->tabs.back().current_path.text(), "local:///many/f" + std::to_string(i));
    EXPECT_EQ(back->active_tab_id, back->tabs.back().id);
    EXPECT_EQ(back->tabs.back().revision, app_revision());
  }
  auto none = navigation::reopen_tab(*backend, sessions, PaneId::left);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No recently closed tab");
}

TEST_F(ArrangeTest, ReopeningRestoresTheFolderOrItsNearestAncestorWithTheHistories) {
  start_at();
  // Longer than the history limit on purpose: entries 0 to 69, of which the newest fifty, 20 to
  // 69, should survive.
  std::vector<std::string> long_back = numbered("local:///old/", 70);
  // Puts a record straight into the list instead of closing a tab. The lock is a temporary that
  // ends with this statement, so it is free again when reopen_tab needs the list.
  sessions.closed_tabs.lock()->push_back(
      session::SavedTab{"local:///start/gone/deeper", long_back, {"local:///next"}, std::nullopt});
  auto back = navigation::reopen_tab(*backend, sessions, PaneId::left);
  ASSERT_TRUE(back) << back.error().message;
  const auto& t = back->tabs.back();
  // Neither /start/gone/deeper nor /start/gone exists on the disk, so the search climbs to /start,
  // the first ancestor that does.
  EXPECT_EQ(t.current_path.text(), "local:///start");
  EXPECT_EQ(names(t.files), (std::vector<std::string>{"inner", "a.txt"}));
  EXPECT_FALSE(t.unavailable);
  EXPECT_EQ(t.back, std::vector<std::string>(long_back.end() - 50, long_back.end()));
  EXPECT_EQ(t.forward, std::vector<std::string>{"local:///next"});
  EXPECT_FALSE(t.needs_listing);
  EXPECT_EQ(disk->calls().back(), "watch /start");
}

TEST_F(ArrangeTest, AReopenedServerTabIsNotConnected) {
  start_at();
  ASSERT_TRUE(router->ensure_connected(router::Location("ssh://backup/srv/data")));  // even a live session is not used
  // Read after the deliberate connection above, so the comparison at the end counts only
  // connections made by reopening.
  const int before = connects;
  sessions.closed_tabs.lock()->push_back(
      session::SavedTab{"ssh://backup/srv/data", {"ssh://backup/srv"}, {}, std::nullopt});
  auto back = navigation::reopen_tab(*backend, sessions, PaneId::right);
  ASSERT_TRUE(back) << back.error().message;
  const auto& t = back->tabs.back();
  EXPECT_EQ(t.current_path.text(), "ssh://backup/srv/data");
  EXPECT_TRUE(t.files.empty());
  // ASSERT rather than EXPECT, because the next line dereferences the value.
  ASSERT_TRUE(t.unavailable);
  EXPECT_EQ(t.unavailable->message, "Not connected: restoring a session never signs in to remote hosts");
  EXPECT_EQ(t.back, std::vector<std::string>{"ssh://backup/srv"});
  EXPECT_EQ(connects, before);
}

TEST_F(ArrangeTest, AReopenedArchiveThatCannotBeListedIsMarkedUnavailable) {
  start_at();
  // The path treats a plain text file as an archive, so the listing fails. Reopening still
  // succeeds and shows the failure on the tab itself.
  sessions.closed_tabs.lock()->push_back(session::SavedTab{"zip:///start/a.txt::/", {}, {}, std::nullopt});
  auto back = navigation::reopen_tab(*backend, sessions, PaneId::left);
  ASSERT_TRUE(back) << back.error().message;
  const auto& t = back->tabs.back();
  EXPECT_EQ(t.current_path.text(), "zip:///start/a.txt::/");  // no ancestor is tried outside local folders
  EXPECT_TRUE(t.files.empty());
  EXPECT_TRUE(t.unavailable);
}

// ---- set_active_tab, set_active_pane ----------------------------------------------------------------

TEST_F(ArrangeTest, SetActiveTabAndPane) {
  start_at();
  auto left = fill(PaneId::left, 3);
  const std::string right_tab = pane(PaneId::right).tabs[0].id;

  // The id is real but belongs to the other pane, so this checks that the lookup stays within the
  // pane named.
  auto wrong = navigation::set_active_tab(*backend, PaneId::left, right_tab);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "no tab " + right_tab);

  const auto tab_revision = left.tabs[0].revision;
  for (int i = 0; i < 2; ++i) {  // the second time the tab is already active: the revisions still rise
    const auto before = app_revision();
    auto active = navigation::set_active_tab(*backend, PaneId::left, left.tabs[0].id);
    ASSERT_TRUE(active);
    // The JSON reply carries the pane's id, revision and active tab, without the tab list or any
    // files.
    EXPECT_EQ(navigation::to_json(*active),
              (Json{{"id", "left"}, {"revision", before + 1}, {"active_tab_id", left.tabs[0].id}}));
    EXPECT_EQ(pane(PaneId::left).revision, before + 1);
    EXPECT_EQ(pane(PaneId::left).active_tab_id, left.tabs[0].id);
  }
  EXPECT_EQ(pane(PaneId::left).tabs[0].revision, tab_revision);  // the tab itself is untouched

  // A full copy of the state, so the checks can tell the app revision, which rises, from the two
  // pane revisions, which must stay put when only the active pane changes.
  const auto before = app();
  ASSERT_TRUE(navigation::set_active_pane(*backend, PaneId::right));
  const auto after = app();
  EXPECT_EQ(after.active_pane, PaneId::right);
  EXPECT_EQ(after.revision, before.revision + 1);
  EXPECT_EQ(after.left_pane.revision, before.left_pane.revision);
  EXPECT_EQ(after.right_pane.revision, before.right_pane.revision);
}

// ---- reorder_tab ------------------------------------------------------------------------------------

TEST_F(ArrangeTest, ReorderMovesATabAmongTheOthers) {
  start_at();
  const auto five = fill(PaneId::left, 5);
  const auto order = ids(five);
  const std::string active = five.active_tab_id;
  struct Case {
    std::size_t from;
    std::uint64_t index;
    std::vector<std::size_t> expected;  // positions in `order`
  };
  // The index counts places after the tab has been taken out. Moving 0 to 2 leaves 1, 2, 3, 4 and
  // inserts at place 2, giving 1, 2, 0, 3, 4. An index past the end, such as 99, means last place.
  for (const Case& c : {Case{0, 2, {1, 2, 0, 3, 4}}, Case{0, 99, {1, 2, 3, 4, 0}}, Case{4, 0, {4, 0, 1, 2, 3}},
                        Case{2, 2, {0, 1, 2, 3, 4}}, Case{1, 4, {0, 2, 3, 4, 1}}}) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.index);
    // Put the tabs back in their first order.
    for (std::size_t i = 0; i < order.size(); ++i)
      ASSERT_TRUE(navigation::reorder_tab(*backend, PaneId::left, order[i], i));
    // The loop above rebuilds the order from the front: once tab i is put at index i, places 0 to
    // i are final, because later steps insert behind them.
    ASSERT_EQ(ids(pane(PaneId::left)), order);
    const auto before = pane(PaneId::left);
    // Must be read after the reset loop, since a reorder raises the revision even when the tab
    // stays where it is, as the case 2 to 2 shows.
    const auto revision = app_revision();
    auto after = navigation::reorder_tab(*backend, PaneId::left, order[c.from], c.index);
    ASSERT_TRUE(after);
    std::vector<std::string> expected;
    for (auto i : c.expected) expected.push_back(order[i]);
    EXPECT_EQ(ids(*after), expected);
    EXPECT_EQ(after->active_tab_id, active);
    EXPECT_EQ(after->revision, revision + 1);
    EXPECT_EQ(app_revision(), revision + 1);
    // Reordering changes the pane, not its tabs, so each tab is matched by id and must keep its
    // old revision.
    for (const auto& t : after->tabs) EXPECT_EQ(t.revision, (*before.tab(t.id))->revision);
  }
  auto wrong = navigation::reorder_tab(*backend, PaneId::right, order[0], 0);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "no tab " + order[0]);
}

// ---- move_tab ---------------------------------------------------------------------------------------

TEST_F(ArrangeTest, MoveCarriesTheTabToTheOtherPane) {
  start_at();
  auto left = fill(PaneId::left, 3);
  // Gives the tab a history and a listing of its own, so the later comparisons show that both
  // travel with it.
  ASSERT_TRUE(change_dir(left.tabs[1].id, "/start/inner"));
  const std::string moving = left.tabs[1].id;
  const auto before = tab(moving);
  // Makes the tab active in its pane, so that moving it away also forces the source to pick a
  // successor: its right neighbour, tab 2, as when closing.
  ASSERT_TRUE(navigation::set_active_tab(*backend, PaneId::left, moving));
  const auto revision = app_revision();

  auto moved = navigation::move_tab(*backend, PaneId::left, moving, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  const auto& [source, destination] = *moved;
  EXPECT_EQ(source.id, PaneId::left);
  EXPECT_EQ(ids(source), (std::vector<std::string>{left.tabs[0].id, left.tabs[2].id}));
  EXPECT_EQ(source.active_tab_id, left.tabs[2].id);
  EXPECT_EQ(destination.id, PaneId::right);
  ASSERT_EQ(destination.tabs.size(), 2u);
  const auto& t = destination.tabs.back();  // without an index: last
  EXPECT_EQ(t.id, moving);
  EXPECT_EQ(destination.active_tab_id, moving);
  EXPECT_EQ(t.back, before.back);
  EXPECT_EQ(t.files, before.files);
  EXPECT_EQ(t.current_path.text(), "local:///start/inner");
  // A move is one change: both panes, the moved tab and the app share a single new revision.
  for (auto r : {source.revision, destination.revision, t.revision, app_revision()}) EXPECT_EQ(r, revision + 1);
  EXPECT_EQ(app().active_pane, PaneId::right);
  // It still navigates in its new pane.
  ASSERT_TRUE(navigation::navigate(*backend, PaneId::right, moving,
                                   navigation::Destination::to(router::Location("/home/me")),
                                   [](navigation::ListingUpdate) {}));

  // With an index, at that place.
  auto front = navigation::move_tab(*backend, PaneId::left, left.tabs[0].id, 0);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->second.tabs[0].id, left.tabs[0].id);
  EXPECT_EQ(front->second.active_tab_id, left.tabs[0].id);

  // The tab now lives in the right pane, so naming the left as its source must fail.
  auto wrong = navigation::move_tab(*backend, PaneId::left, moving, std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "no tab " + moving);
}

TEST_F(ArrangeTest, MovingAPaneOnlyTabLeavesACopyOfItsListing) {
  start_at();
  auto right = pane(PaneId::right);
  const std::string only = right.tabs[0].id;
  // The tab starts on /start, goes to /start/inner and comes back. That makes two steps, hence two
  // entries in its back history.
  for (const char* folder : {"/start/inner", "/start"})
    ASSERT_TRUE(navigation::navigate(*backend, PaneId::right, only,
                                     navigation::Destination::to(router::Location(folder)),
                                     [](navigation::ListingUpdate) {}));
  const auto before = tab(only);
  ASSERT_EQ(before.back.size(), 2u);

  auto moved = navigation::move_tab(*backend, PaneId::right, only, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  const auto& [source, destination] = *moved;
  ASSERT_EQ(source.tabs.size(), 1u);
  const auto& replacement = source.tabs[0];
  EXPECT_NE(replacement.id, only);
  EXPECT_EQ(source.active_tab_id, replacement.id);
  EXPECT_EQ(replacement.current_path, before.current_path);
  EXPECT_EQ(replacement.files, before.files);
  // The replacement shares the folder and files of the moved tab but starts without history; the
  // histories stay with the tab that left, as the last check shows.
  EXPECT_TRUE(replacement.back.empty());
  EXPECT_EQ(replacement.revision, app_revision());
  EXPECT_EQ(destination.tabs.back().id, only);
  EXPECT_EQ(destination.tabs.back().back, before.back);
}

TEST_F(ArrangeTest, MovingALoadingOnlyTabFails) {
  start_at();
  disk->add_dir("/slow");
  auto gate = disk->gate("/slow");
  const std::string only = pane(PaneId::right).tabs[0].id;
  Updates updates;
  auto running = std::async(std::launch::async, [&] {
    return navigation::navigate(*backend, PaneId::right, only, navigation::Destination::to(router::Location("/slow")),
                                updates.emit());
  });
  // The false marks this batch as not the last, so the tab has some files and is still loading
  // when the move is tried. A replacement copied now would hold a partial listing.
  gate.send(listing_batch({file("/slow", "one")}, false));
  ASSERT_TRUE(eventually([&] { return tab(only).loading; }));
  const auto before = app();
  auto refused = navigation::move_tab(*backend, PaneId::right, only, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Folder listing is incomplete; refresh to load all entries");
  EXPECT_EQ(app().revision, before.revision);
  EXPECT_EQ(ids(pane(PaneId::right)), std::vector<std::string>{only});
  // The last batch has to be sent before get(), which would otherwise wait on a listing that never
  // ends. A successful result also shows that the refused move left the running navigation alone.
  gate.send(listing_batch({}, true));
  ASSERT_TRUE(running.get());
}

TEST_F(ArrangeTest, MovingIntoAFullPaneFails) {
  start_at();
  fill(PaneId::right, 39);
  // Three tabs, so that one still has company after the first move. The refusal can then come only
  // from the full destination, not from the rules for a pane's only tab.
  const auto left = fill(PaneId::left, 3);
  ASSERT_TRUE(navigation::move_tab(*backend, PaneId::left, left.tabs[1].id, std::nullopt));  // 39 -> 40
  const auto before = app();
  auto refused = navigation::move_tab(*backend, PaneId::left, left.tabs[2].id, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "A pane can contain at most 40 tabs");
  const auto after = app();
  // The refusal must come before anything changes: the source keeps its tab and order, and no
  // revision is used up.
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(ids(after.left_pane), ids(before.left_pane));
  EXPECT_EQ(after.right_pane.tabs.size(), 40u);
}

// A tab still waiting for its listing (restored and never shown, or a server location shown without
// connecting) leaves, when moved as its pane's only tab, a replacement that waits the same way: it is
// listed (or connected) when shown, not left empty.
TEST_F(ArrangeTest, MovingAPendingOnlyTabKeepsBothTabsPending) {
  start_at();
  const std::string pending = pane(PaneId::right).tabs[0].id;
  // Confirms the starting point: start_at() leaves the right pane's tab unlisted. If it were
  // listed, the checks below would test the wrong case.
  ASSERT_TRUE(tab(pending).needs_listing);
  auto moved = navigation::move_tab(*backend, PaneId::right, pending, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  const auto replacement = moved->first.tabs[0];
  EXPECT_TRUE(replacement.needs_listing);
  EXPECT_TRUE(moved->second.tabs.back().needs_listing);

  // Shown, each is listed.
  for (const auto& id : {replacement.id, pending}) {
    // load_tab finds the tab by id alone, which suits this loop: the replacement is in the right
    // pane and the moved tab in the left.
    auto listed = navigation::load_tab(*backend, id, [](navigation::ListingUpdate) {});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(names(listed->files), (std::vector<std::string>{"inner", "a.txt"})) << id;
  }
}

TEST_F(ArrangeTest, MovingAPreparedOnlyTabKeepsBothTabsPrepared) {
  start_at();
  const std::string only = pane(PaneId::right).tabs[0].id;
  // Sets the server location on the tab without connecting, so `connects` must still be zero after
  // the move.
  ASSERT_TRUE(navigation::prepare_remote_location(*backend, PaneId::right, only, "ssh://backup/srv/data"));
  auto moved = navigation::move_tab(*backend, PaneId::right, only, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  for (const auto& t : {moved->first.tabs[0], moved->second.tabs.back()}) {
    EXPECT_TRUE(t.prepared) << t.id;
    ASSERT_TRUE(t.unavailable) << t.id;
    EXPECT_EQ(t.unavailable->message, navigation::kConnectToBrowse) << t.id;
    EXPECT_EQ(t.current_path.text(), "ssh://backup/srv/data");
  }
  EXPECT_EQ(connects, 0);
  // Connecting the replacement lists the server folder.
  const std::string replacement = moved->first.tabs[0].id;
  ASSERT_TRUE(navigation::navigate(*backend, PaneId::right, replacement,
                                   navigation::Destination::connect(router::Location("ssh://backup/srv/data"), "req-1"),
                                   [](navigation::ListingUpdate) {}));
  // Read again from the state, because `moved` holds the panes as they were before the connection.
  auto connected = tab(replacement);
  EXPECT_EQ(names(connected.files), (std::vector<std::string>{"logs", "readme"}));
  // The tab already stood on this location, so connecting fills it in place and adds no history
  // step.
  EXPECT_TRUE(connected.back.empty());
  EXPECT_FALSE(connected.prepared);
}
