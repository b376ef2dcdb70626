#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::testing;
using navigation::Destination;

using tovrel::testing::names;

namespace {

// The names of an update's entries, as written.
std::vector<std::string> names(const std::string& entries) {
  std::vector<std::string> out;
  for (const auto& f : Json::parse(entries)) out.push_back(f["name"].get<std::string>());
  return out;
}

navigation::Listed<navigation::Navigated> history(state::Backend& backend, const std::string& tab, bool forward) {
  Updates u;
  return navigation::navigate(backend, state::PaneId::left, tab, Destination::history(forward), u.emit());
}

}  // namespace

TEST_F(NavigationTest, HistoryFollowsOpenParentBackAndForward) {
  start_at();
  // Opening from a pending tab pushes the old path.
  auto r = change_dir("tab-1", "/start/inner");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->still_current);
  EXPECT_EQ(r->tab.current_path.text(), "local:///start/inner");
  EXPECT_EQ(r->tab.back, std::vector<std::string>{"local:///start"});

  // The folder already shown adds nothing.
  ASSERT_TRUE(change_dir("tab-1", "local:///start/inner"));
  EXPECT_EQ(tab("tab-1").back, std::vector<std::string>{"local:///start"});

  // ".." opens the parent.
  ASSERT_TRUE(change_dir("tab-1", ".."));
  auto t = tab("tab-1");
  EXPECT_EQ(t.current_path.text(), "local:///start");
  EXPECT_EQ(t.back, (std::vector<std::string>{"local:///start", "local:///start/inner"}));

  // Back, then forward: one entry moves each way.
  ASSERT_TRUE(history(*backend, "tab-1", false));
  t = tab("tab-1");
  EXPECT_EQ(t.current_path.text(), "local:///start/inner");
  EXPECT_EQ(t.back, std::vector<std::string>{"local:///start"});
  EXPECT_EQ(t.forward, std::vector<std::string>{"local:///start"});
  ASSERT_TRUE(history(*backend, "tab-1", true));
  t = tab("tab-1");
  EXPECT_EQ(t.current_path.text(), "local:///start");
  EXPECT_EQ(t.back, (std::vector<std::string>{"local:///start", "local:///start/inner"}));
  EXPECT_TRUE(t.forward.empty());

  // No step forward left: refused, and nothing about the tab moves.
  const auto generation = t.generation;
  const auto revision = app_revision();
  auto refused = history(*backend, "tab-1", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no history in that direction");
  EXPECT_EQ(navigation::failure_of(refused.error()).kind, failure::Kind::other);
  EXPECT_EQ(tab("tab-1").generation, generation);
  EXPECT_EQ(app_revision(), revision);

  // ".." at the root lists the root again and adds no history.
  ASSERT_TRUE(change_dir("tab-1", "/"));
  auto before = tab("tab-1").back;
  auto root = change_dir("tab-1", "..");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->tab.current_path.text(), "local:///");
  EXPECT_EQ(root->tab.back, before);
}

TEST_F(NavigationTest, LookupFailuresAndUninitializedState) {
  auto none = change_dir("tab-1", "/start");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "state not initialized");
  start_at();
  // The tab must be in the given pane.
  auto wrong_pane = change_dir("tab-2", "/start");
  ASSERT_FALSE(wrong_pane);
  EXPECT_EQ(wrong_pane.error().message, "no tab tab-2");
  EXPECT_EQ(navigation::current_tab(*backend, "tab-9").error().message, "tab tab-9 not found");
  // A target that cannot be resolved changes only the generation.
  auto before = tab("tab-1");
  auto missing = change_dir("tab-1", "/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot resolve /nowhere");
  auto after = tab("tab-1");
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_EQ(after.current_path, before.current_path);
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_TRUE(after.needs_listing);
  EXPECT_FALSE(after.activity->load());
}

TEST_F(NavigationTest, OneCompleteBatchGivesOneUpdateAndAStreamedReply) {
  start_at();
  Updates updates;
  auto r = change_dir("tab-1", "/start", &updates);
  ASSERT_TRUE(r);
  auto list = updates.list();
  ASSERT_EQ(list.size(), 1u);
  const auto& u = list[0];
  ASSERT_TRUE(u.tab);
  EXPECT_TRUE(u.tab->files.empty());
  EXPECT_EQ(names(u.entries), (std::vector<std::string>{"inner", "a.txt"}));
  EXPECT_TRUE(u.complete);
  EXPECT_FALSE(u.error);
  EXPECT_EQ(u.revision, r->tab.revision);
  Json j = navigation::to_json(u);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "revision", "entries", "complete", "error"}));
  EXPECT_EQ(navigation::to_text(u), j.dump());  // the text sent says the same

  // Through a sink: one update sent, the reply leaves the files out.
  std::vector<Json> sent;
  navigation::ListingSink sink([&sent](Json m) { sent.push_back(std::move(m)); });
  auto again =
      navigation::navigate(*backend, state::PaneId::left, "tab-1", Destination::to(router::Location("/start/inner")),
                           [&sink](navigation::ListingUpdate x) { sink.emit(x); });
  ASSERT_TRUE(again);
  auto reply = navigation::reply(again->tab, sink);
  EXPECT_EQ(reply.updates, 1u);
  EXPECT_TRUE(reply.streamed);
  EXPECT_TRUE(reply.tab.files.empty());
  Json rj = navigation::to_json(reply);
  EXPECT_EQ(rj["updates"], 1);
  EXPECT_EQ(rj["streamed"], true);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("tab") && sent[0]["tab"]["files"].size() > 0);

  // When every send fails the navigation still completes, and the reply carries the files.
  navigation::ListingSink broken([](Json) { throw std::runtime_error("gone"); });
  auto third = navigation::navigate(*backend, state::PaneId::left, "tab-1", Destination::to(router::Location("/start")),
                                    [&broken](navigation::ListingUpdate x) { broken.emit(x); });
  ASSERT_TRUE(third);
  auto full = navigation::reply(third->tab, broken);
  EXPECT_EQ(full.updates, 0u);
  EXPECT_FALSE(full.streamed);
  EXPECT_EQ(names(full.tab.files), (std::vector<std::string>{"inner", "a.txt"}));
}

TEST_F(NavigationTest, BatchesCommitAsTheyArriveAndAnEntryDeliveredTwiceKeepsItsPlace) {
  start_at();
  disk->add_dir("/big");
  auto gate = disk->gate("/big");
  Updates updates;
  auto running = change_dir_async("tab-1", "/big", updates);
  gate.send(listing_batch({file("/big", "x"), file("/big", "y")}, false));
  ASSERT_TRUE(eventually([&] { return updates.size() == 1; }));
  // The first batch is committed and visible while the listing goes on.
  auto mid = tab("tab-1");
  EXPECT_TRUE(mid.loading);
  EXPECT_EQ(names(mid.files), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(mid.current_path.text(), "local:///big");
  // The folder is watched from the first batch on; the other pane's tab was never listed.
  EXPECT_TRUE(eventually([&] { return disk->calls().back() == "watch /big"; }));

  gate.send(listing_batch({file("/big", "x", 42), file("/big", "z")}, true));
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(names(r->tab.files), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(r->tab.files[0].size, 42u);
  EXPECT_FALSE(r->tab.loading);
  auto list = updates.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LT(list[0].revision, list[1].revision);
  EXPECT_FALSE(list[1].tab);
  EXPECT_EQ(list[1].revision, r->tab.revision);
}

TEST_F(NavigationTest, EntriesDeliveredAgainAmongThousandsReplaceTheirOwnPlaces) {
  // Enough entries that the tab's files and the listing's name table grow several times meanwhile.
  start_at();
  disk->add_dir("/big");
  auto gate = disk->gate("/big");
  Updates updates;
  auto running = change_dir_async("tab-1", "/big", updates);
  constexpr int kEntries = 6000;
  auto name = [](int i) { return "f" + std::to_string(i); };
  for (int from = 0; from < kEntries; from += 1500) {
    std::vector<vfs::FileMeta> batch;
    for (int i = from; i < from + 1500; ++i) batch.push_back(file("/big", name(i), 1));
    gate.send(listing_batch(std::move(batch), false));
  }
  std::vector<vfs::FileMeta> again;
  for (int i = 0; i < kEntries; i += 7) again.push_back(file("/big", name(i), 100'000 + i));
  gate.send(listing_batch(std::move(again), true));
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->tab.files.size(), std::size_t{kEntries});
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(r->tab.files[i].name, name(i));
    ASSERT_EQ(r->tab.files[i].size, i % 7 == 0 ? 100'000u + i : 1u) << name(i);
  }
}

TEST_F(NavigationTest, ASupersededNavigationNeverCommitsAgainAndAnswersTheTab) {
  start_at();
  disk->add_dir("/big");
  disk->add_dir("/small");
  auto gate = disk->gate("/big");
  Updates first_updates;
  auto first = change_dir_async("tab-1", "/big", first_updates);
  gate.send(listing_batch({file("/big", "x")}, false));
  ASSERT_TRUE(eventually([&] { return first_updates.size() == 1; }));

  // The second navigation of the tab holds at its first batch, so the first sees it begun only.
  auto small = disk->gate("/small");
  Updates second_updates;
  auto second = change_dir_async("tab-1", "/small", second_updates);
  auto answered = first.get();
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_FALSE(answered->still_current);
  // The first marked its own partial listing interrupted, with one error update.
  auto list = first_updates.list();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[1].error);
  EXPECT_EQ(list[1].error->message, navigation::kInterrupted);
  EXPECT_TRUE(list[1].complete);
  EXPECT_TRUE(list[1].entries.empty());
  EXPECT_FALSE(tab("tab-1").loading);
  // Anything the first stream still delivers is not committed.
  gate.send(listing_batch({file("/big", "late")}, true));

  small.send(listing_batch({file("/small", "s")}, true));
  auto done = second.get();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->still_current);
  auto t = tab("tab-1");
  EXPECT_EQ(t.current_path.text(), "local:///small");
  EXPECT_EQ(names(t.files), std::vector<std::string>{"s"});
  EXPECT_FALSE(t.unavailable);
  // The first navigation had shown /big, so it is in the history behind the start folder.
  EXPECT_EQ(t.back, (std::vector<std::string>{"local:///start", "local:///big"}));
  for (const auto& u : second_updates.list()) EXPECT_GT(u.revision, list[1].revision);
}

TEST_F(NavigationTest, ANavigationReplacedBeforeItsFirstBatchLeavesNoTrace) {
  start_at();
  disk->add_dir("/big");
  auto gate = disk->gate("/big");
  Updates first_updates;
  auto first = change_dir_async("tab-1", "/big", first_updates);
  ASSERT_TRUE(eventually([&] { return tab("tab-1").activity->load(); }));
  ASSERT_TRUE(change_dir("tab-1", "/start/inner"));
  auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->still_current);
  EXPECT_EQ(first_updates.size(), 0u);
  EXPECT_EQ(tab("tab-1").back, std::vector<std::string>{"local:///start"});
}

TEST_F(NavigationTest, AListingThatEndsEarlyAfterItsFirstBatchMarksTheTab) {
  start_at();
  disk->add_dir("/big");
  Updates updates;
  {
    auto gate = disk->gate("/big");
    auto running = change_dir_async("tab-1", "/big", updates);
    gate.send(listing_batch({file("/big", "x")}, false));
    ASSERT_TRUE(eventually([&] { return updates.size() == 1; }));
    gate.close();
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, navigation::kEndedEarly);
  }
  auto t = tab("tab-1");
  EXPECT_FALSE(t.loading);
  ASSERT_TRUE(t.unavailable);
  EXPECT_EQ(t.unavailable->message, navigation::kEndedEarly);
  EXPECT_EQ(names(t.files), std::vector<std::string>{"x"});
  auto list = updates.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].error->message, navigation::kEndedEarly);

  // An error item before any batch fails the navigation and leaves the tab as it was.
  auto gate = disk->gate("/big");
  gate.send(vfs::ListingItem(std::unexpect, Error("cannot read /big: Permission denied (os error 13)")));
  auto r = change_dir("tab-1", "/big");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot read /big: Permission denied (os error 13)");
  EXPECT_EQ(tab("tab-1").unavailable->message, navigation::kEndedEarly);
}

// A listing abandoned after its first batch (here: the update callback throws) must not leave the tab
// loading for ever.
TEST_F(NavigationTest, AnAbandonedListingNeverLeavesItsTabLoading) {
  start_at();
  disk->add_dir("/big");
  auto gate = disk->gate("/big");
  gate.send(listing_batch({file("/big", "x")}, false));
  int calls = 0;
  EXPECT_THROW(navigation::navigate(*backend, state::PaneId::left, "tab-1", Destination::to(router::Location("/big")),
                                    [&calls](navigation::ListingUpdate) {
                                      if (++calls == 1) throw std::runtime_error("the caller went away");
                                    }),
               std::runtime_error);
  auto t = tab("tab-1");
  EXPECT_FALSE(t.loading);
  ASSERT_TRUE(t.unavailable);
  EXPECT_EQ(t.unavailable->message, navigation::kInterrupted);
  EXPECT_FALSE(t.activity->load());
}

TEST_F(NavigationTest, WatchFollowsTheListedTabs) {
  start_at();
  navigation::sync_watch(*backend);
  EXPECT_EQ(disk->calls().back(), "watch");  // both tabs are pending
  ASSERT_TRUE(change_dir("tab-1", "/start/inner"));
  EXPECT_EQ(disk->calls().back(), "watch /start/inner");
  ASSERT_TRUE(change_dir("tab-1", "/home/me"));
  EXPECT_EQ(disk->calls().back(), "watch /home/me");  // the old folder is no longer watched
}
