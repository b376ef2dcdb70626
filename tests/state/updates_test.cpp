/*
 * Tests when TabDelta::between gives a delta for two listings and when it gives nothing, and then
 * the JSON that to_json makes of an AppUpdate. The delta cases sit in a table, each a changed copy
 * of one ten-entry listing, and a single loop runs them. Entries built from the same name and size
 * are equal within a run, so a difference between two listings is one that the case made itself.
 */
#include "state/updates.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_router.hpp"
#include "state/backend.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::state;

using tovrel::testing::names;

namespace {

vfs::FileMeta entry(const std::string& name, std::uint64_t size = 1) {
  vfs::FileMeta m;
  m.name = name;
  m.path = "/d/" + name;
  m.size = size;
  m.modified = 1'700'000'000'000;
  m.identity = vfs::Identity{1, std::hash<std::string>{}(name)};
  return m;
}

std::vector<vfs::FileMeta> listing(int n) {
  std::vector<vfs::FileMeta> out;
  for (int i = 0; i < n; ++i) out.push_back(entry("f" + std::to_string(i)));
  return out;
}

}  // namespace

// A delta is expected while upserts plus removals stay within half the size of the new listing,
// rounded down. Beyond that the result is empty.
TEST(TabDelta, FollowsTheHalfRule) {
  struct Case {
    const char* what;
    std::vector<vfs::FileMeta> old_files, new_files;
    bool delta;
    // Left empty where `delta` is false, since the loop then stops before comparing them.
    std::vector<std::string> upserted, removed;  // names, paths
  };
  auto ten = listing(10);
  // Changes a copy, so `ten` stays intact for the cases that follow.
  auto with = [&](auto change) {
    auto files = ten;
    change(files);
    return files;
  };
  // Order alone is no change: swapping two entries must give a delta with nothing in it.
  std::vector<Case> cases = {
      {"identical", ten, ten, true, {}, {}},
      {"same entries in another order", ten, with([](auto& f) { std::swap(f[0], f[9]); }), true, {}, {}},
      {"only upserts",
       ten,
       with([](auto& f) {
         f.push_back(entry("new1"));
         f.insert(f.begin(), entry("new0"));
       }),
       true,
       {"new0", "new1"},
       {}},
      {"only removals",
       ten,
       with([](auto& f) {
         // The higher index goes first. Erasing index 2 first would shift the rest, and index 7
         // would then drop f8.
         f.erase(f.begin() + 7);
         f.erase(f.begin() + 2);
       }),
       true,
       {},
       {"/d/f2", "/d/f7"}},
      {"identity only",
       ten,
       with([](auto& f) {
         // The first number differs from the 1 that entry() sets, so the identity changes whatever
         // the name hashes to.
         f[4].identity = vfs::Identity{2, 4};
       }),
       true,
       {"f4"},
       {}},
      {"one field changed",
       ten,
       with([](auto& f) {
         f[3].modified = 1;
         f[6].hidden = true;
       }),
       true,
       {"f3", "f6"},
       {}},
      {"exactly half of ten",
       ten,
       with([](auto& f) {
         for (int i = 0; i < 5; ++i) f[static_cast<std::size_t>(i)].size = 99;
       }),
       true,
       {"f0", "f1", "f2", "f3", "f4"},
       {}},
      {"just over half of ten",
       ten,
       with([](auto& f) {
         for (int i = 0; i < 6; ++i) f[static_cast<std::size_t>(i)].size = 99;
       }),
       false,
       {},
       {}},
      // three removals from ten leave seven, half of which is three
      {"removals up to half of the new listing",
       ten,
       with([](auto& f) { f.resize(7); }),
       true,
       {},
       {"/d/f7", "/d/f8", "/d/f9"}},
      {"removals over half of the new listing", ten, with([](auto& f) { f.resize(6); }), false, {}, {}},
      {"mixed, exactly half",
       ten,
       with([](auto& f) {
         // Three upserts (f0, x, y) and two removals (f8, f9) make 5 changes; the new listing has
         // 8 + 2 = 10 entries, so 5 is just allowed.
         f.resize(8);
         f[0].size = 5;
         f.push_back(entry("x"));
         f.push_back(entry("y"));
       }),
       true,
       {"f0", "x", "y"},
       {"/d/f8", "/d/f9"}},
      {"mixed, just over half",
       ten,
       with([](auto& f) {
         // One more changed entry than the case before: 4 + 2 = 6 changes against a half of 5.
         f.resize(8);
         f[0].size = 5;
         f[1].size = 5;
         f.push_back(entry("x"));
         f.push_back(entry("y"));
       }),
       false,
       {},
       {}},
      {"mixed within half",
       ten,
       with([](auto& f) {
         f.resize(9);
         f[0].size = 5;
         f.push_back(entry("x"));
       }),
       true,
       {"f0", "x"},
       {"/d/f9"}},
      {"emptied folder", ten, {}, false, {}, {}},
      {"both empty", {}, {}, true, {}, {}},
      {"first entries of an empty folder", {}, listing(2), false, {}, {}},
  };
  for (const auto& c : cases) {
    auto d = TabDelta::between(c.old_files, c.new_files);
    // Stops the whole test at the first mismatch, so `d` is read below only when a delta was
    // expected and given.
    ASSERT_EQ(d.has_value(), c.delta) << c.what;
    if (!d) continue;
    EXPECT_EQ(names(d->upserted), c.upserted) << c.what;
    EXPECT_EQ(d->removed, c.removed) << c.what;
  }
}

TEST(TabDelta, UpsertedEntriesAreTheNewOnes) {
  auto old_files = listing(10);
  auto new_files = old_files;
  new_files[2].size = 4096;
  auto d = TabDelta::between(old_files, new_files);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->upserted.size(), 1u);
  // Compares the whole entry: an upsert carrying the old one would still have size 1.
  EXPECT_EQ(d->upserted[0], new_files[2]);
}

TEST(AppUpdate, JsonKeepsTheOrderAndSendsDeltaTabsWithoutFiles) {
  Backend backend{tovrel::testing::fake_router()};
  AppState state;
  state.revision = 8;
  state.clipboard = ClipboardContent{ClipboardOp::copy, {"/d/f1"}};
  state.undo_label = "Create “a”";

  auto whole = backend.make_tab(router::Location("/d"), listing(3));
  auto changed = backend.make_tab(router::Location("/d"), listing(4));
  // The base revision 5 differs from the state's revision 8, so mixing up the two would show.
  TabDelta delta{changed, 5, {entry("f3")}, {"/d/gone"}};
  auto update = AppUpdate::with_deltas(state, {whole}, {delta});
  EXPECT_EQ(update.revision, 8u);
  EXPECT_EQ(update.clipboard, state.clipboard);
  EXPECT_EQ(update.undo_label, state.undo_label);

  Json j = to_json(update);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so it also requires Json to keep keys as inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"revision", "tabs", "deltas", "clipboard", "undo_label"}));
  EXPECT_EQ(j["tabs"][0]["files"].size(), 3u);
  const Json& d = j["deltas"][0];
  keys.clear();
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "base_revision", "upserted", "removed"}));
  // The tab was made with four files, yet its list is sent empty; the changes travel in `upserted`
  // and `removed`.
  EXPECT_EQ(d["tab"]["files"], Json::array());
  EXPECT_EQ(d["tab"]["id"], changed.id);
  EXPECT_EQ(d["base_revision"], 5);
  EXPECT_EQ(d["upserted"][0], vfs::to_json(entry("f3")));
  EXPECT_EQ(d["removed"], Json::array({"/d/gone"}));
  EXPECT_EQ(j["clipboard"]["operation"], "copy");
  EXPECT_EQ(j["undo_label"], "Create “a”");

  // A default state still writes every key, with null for an absent clipboard or label.
  auto empty = to_json(AppUpdate::with_deltas(AppState{}, {}, {}));
  EXPECT_EQ(empty.dump(), R"({"revision":0,"tabs":[],"deltas":[],"clipboard":null,"undo_label":null})");
}
