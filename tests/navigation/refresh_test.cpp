// Refreshing listed tabs: selection, change sets, listings, vanished folders, tabs changed while the
// refresh read, and the tabs a file operation's scope reaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "navigation/refresh.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"
#include "vfs/posix.hpp"

using namespace tovrel;
namespace fs = std::filesystem;

namespace {

// An in-memory local disk whose folders the test changes between refreshes. It counts listings per
// folder, hands out the change sets the test gives it, and can fail lookups and listings on demand.
class TreeFs : public vfs::FileSystem {
 public:
  TreeFs() { nodes_["/"] = node("/", true, 0); }

  void put(const std::string& path, std::uint64_t size = 0, bool dir = false) {
    std::lock_guard lock(mu_);
    for (auto up = vfs::posix::parent(path); up; up = vfs::posix::parent(*up))
      if (!nodes_.contains(*up)) nodes_[*up] = node(*up, true, 0);
    nodes_[path] = node(path, dir, size);
  }
  void folder(const std::string& path) { put(path, 0, true); }
  // Removes the path and everything below it.
  void remove(const std::string& path) {
    std::lock_guard lock(mu_);
    std::erase_if(nodes_, [&](const auto& n) { return vfs::posix::is_within(n.first, path); });
  }
  void set_changes(const std::string& folder, std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    changes_[folder] = std::move(paths);
  }
  int listings(const std::string& folder) {
    std::lock_guard lock(mu_);
    return lists_[folder];
  }
  int total_listings() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [_, count] : lists_) n += count;
    return n;
  }
  void reset_counts() {
    std::lock_guard lock(mu_);
    lists_.clear();
    lost_.clear();
  }
  std::vector<std::string> lost() {
    std::lock_guard lock(mu_);
    return lost_;
  }

  std::set<std::string> failing_lookups;  // entry() fails for these
  std::set<std::string> unreadable;       // list_dir fails, the folder still exists
  // Called (without any lock of this back end) before each listing, and before each entry lookup.
  std::function<void(const std::string&)> before_list;
  std::function<void(const std::string&)> before_entry;

  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token) override {
    if (before_list) before_list(path);
    std::lock_guard lock(mu_);
    ++lists_[path];
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.is_dir) return fail(Error("cannot read " + path + ": gone"));
    if (unreadable.contains(path)) return fail(Error("cannot read " + path + ": Permission denied (os error 13)"));
    std::vector<vfs::FileMeta> out;
    for (const auto& [p, m] : nodes_)
      if (p != "/" && vfs::posix::parent(p) == path) out.push_back(m);
    vfs::sort_entries(out);
    return out;
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("cannot read " + path + ": No such file or directory (os error 2)"));
    return it->second;
  }
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token) override {
    if (before_entry) before_entry(path);
    std::lock_guard lock(mu_);
    if (failing_lookups.contains(path)) return fail(Error("cannot read " + path + ": Input/output error (os error 5)"));
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return std::optional<vfs::FileMeta>();
    return std::optional<vfs::FileMeta>(it->second);
  }
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    std::lock_guard lock(mu_);
    auto it = changes_.find(folder);
    if (it == changes_.end()) return std::nullopt;
    auto out = std::move(it->second);
    changes_.erase(it);
    return out;
  }
  void lose_changes(const std::string& folder) override {
    std::lock_guard lock(mu_);
    lost_.push_back(folder);
  }
  Result<std::string> home_dir(std::stop_token) override { return std::string("/w"); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token) override {
    return vfs::posix::parent(path);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token) override { return path; }
  Result<void> create_dir(const std::string&, std::stop_token) override { return fail(Error(unsupported())); }
  Result<void> create_file(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<void> delete_item(const std::string&, bool, std::stop_token) override { return fail(Error(unsupported())); }
  Result<void> rename(const std::string&, const std::string&, std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<void> copy_file(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<void> move_item(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string&, std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string&, std::stop_token) override {
    return fail(Error(unsupported()));
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    auto m = TRY(meta(path, stop));
    return m.size;
  }
  std::vector<vfs::Place> places(std::stop_token) override { return {}; }

 private:
  static vfs::FileMeta node(const std::string& path, bool dir, std::uint64_t size) {
    vfs::FileMeta m;
    m.name = path == "/" ? "/" : *vfs::posix::file_name(path);
    m.path = path;
    m.is_dir = dir;
    m.size = size;
    return m;
  }

  std::mutex mu_;
  std::map<std::string, vfs::FileMeta> nodes_;
  std::map<std::string, std::vector<std::string>> changes_;
  std::map<std::string, int> lists_;
  std::vector<std::string> lost_;
};

std::string L(const std::string& path) { return "local://" + path; }

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router::Services services;
    services.local = disk;
    services.host_name = [] { return std::optional<std::string>("box"); };
    router = std::make_shared<router::VfsRouter>(std::move(services));
    backend = std::make_shared<state::Backend>(router);
  }

  // An app state whose left pane shows `left` and whose right pane shows `right`, each tab listed as
  // its folder is now.
  void start(const std::vector<std::string>& left, const std::vector<std::string>& right = {}) {
    auto slot = backend->state.lock();
    slot->emplace();
    for (auto [pane, folders] : {std::pair{&(*slot)->left_pane, &left}, std::pair{&(*slot)->right_pane, &right}}) {
      for (const auto& folder : *folders) {
        auto files = router->list_dir(router::Location(L(folder)), {});
        state::TabState tab =
            backend->make_tab(router::Location(L(folder)), files ? *files : std::vector<vfs::FileMeta>{});
        pane->tabs.push_back(std::move(tab));
      }
      if (!pane->tabs.empty()) pane->active_tab_id = pane->tabs.front().id;
    }
    (*slot)->revision = 10;
    disk->reset_counts();
  }

  // Runs `f` on the tab with that id under the state lock.
  template <class F>
  void with_tab(const std::string& id, F&& f) {
    auto slot = backend->state.lock();
    for (auto* pane : {&(*slot)->left_pane, &(*slot)->right_pane})
      for (auto& t : pane->tabs)
        if (t.id == id) f(t);
  }
  state::TabState tab(const std::string& id) {
    state::TabState out;
    with_tab(id, [&](state::TabState& t) { out = t; });
    return out;
  }
  std::uint64_t revision() { return (*backend->state.lock())->revision; }

  state::AppUpdate refresh(std::optional<std::vector<std::string>> dirs, bool use_changes = false) {
    auto r = navigation::refresh(*backend, dirs, use_changes);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : state::AppUpdate{};
  }

  std::shared_ptr<TreeFs> disk = std::make_shared<TreeFs>();
  std::shared_ptr<router::VfsRouter> router;
  std::shared_ptr<state::Backend> backend;
};

}  // namespace

TEST_F(RefreshTest, WithoutStateEveryRefreshFails) {
  auto plain = navigation::refresh(*backend, std::nullopt, true);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "state not initialized");
  EXPECT_EQ(Failure::from(plain.error()).kind, failure::Kind::other);
  auto all = navigation::refresh_all_tabs(*backend);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "state not initialized");
  auto affected = navigation::refresh_affected(*backend, {{L("/w/a/x")}, false, false});
  ASSERT_FALSE(affected);
  EXPECT_EQ(affected.error().message, "state not initialized");
}

TEST_F(RefreshTest, OnlyListedIdleTabsShowingANamedFolderAreSelected) {
  disk->put("/w/a/one");
  disk->put("/w/b/one");
  start({"/w/a", "/w/a", "/w/b"});  // tab-1, tab-2, tab-3
  with_tab("tab-1", [](state::TabState& t) { t.needs_listing = true; });
  with_tab("tab-2", [](state::TabState& t) { t.activity = state::make_activity(true); });
  disk->put("/w/a/two");
  disk->put("/w/b/two");

  // Nothing named, or a folder no tab shows: the current revision and nothing else, and nothing read.
  for (const auto& dirs : {std::vector<std::string>{}, std::vector<std::string>{L("/w/none")}}) {
    auto u = refresh(dirs, true);
    EXPECT_EQ(u.revision, 10u);
    EXPECT_TRUE(u.tabs.empty());
    EXPECT_TRUE(u.deltas.empty());
  }
  EXPECT_EQ(disk->total_listings(), 0);

  // The pending tab and the navigating tab are never read or changed, even when their folder is named.
  auto u = refresh(std::vector<std::string>{L("/w/a")});
  EXPECT_EQ(u.revision, 10u);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(disk->total_listings(), 0);
  EXPECT_EQ(tab("tab-1").files.size(), 1u);
  EXPECT_EQ(tab("tab-2").files.size(), 1u);
  EXPECT_EQ(tab("tab-1").refresh_ticket, 0u);

  // A name matches a tab's path exactly: the plain path does not name the "local://" tab.
  u = refresh(std::vector<std::string>{"/w/b"});
  EXPECT_TRUE(u.deltas.empty());
  u = refresh(std::vector<std::string>{L("/w/b")});
  ASSERT_EQ(u.deltas.size(), 1u);
  EXPECT_EQ(u.deltas[0].tab.id, "tab-3");
  EXPECT_EQ(u.deltas[0].upserted.size(), 1u);
  EXPECT_EQ(u.deltas[0].upserted[0].path, L("/w/b/two"));
}

TEST_F(RefreshTest, TwoTabsOnOneFolderShareOneReadAndGetTheirOwnDeltas) {
  for (int i = 0; i < 6; ++i) disk->put("/w/a/f" + std::to_string(i));
  disk->put("/w/b/g");
  start({"/w/a", "/w/b"}, {"/w/a"});  // tab-1, tab-2 | tab-3
  with_tab("tab-1", [](state::TabState& t) { t.revision = 4; });
  with_tab("tab-3", [](state::TabState& t) { t.revision = 7; });
  disk->put("/w/a/f9", 3);
  disk->put("/w/a/f2", 5);  // changed
  disk->remove("/w/a/f0");

  auto u = refresh(std::nullopt);
  EXPECT_EQ(disk->listings("/w/a"), 1);
  EXPECT_EQ(disk->listings("/w/b"), 1);
  EXPECT_EQ(u.revision, 11u);
  EXPECT_EQ(revision(), 11u);
  EXPECT_TRUE(u.tabs.empty());
  ASSERT_EQ(u.deltas.size(), 2u);  // tab-2's folder did not change
  EXPECT_EQ(u.deltas[0].tab.id, "tab-1");
  EXPECT_EQ(u.deltas[0].base_revision, 4u);
  EXPECT_EQ(u.deltas[1].tab.id, "tab-3");
  EXPECT_EQ(u.deltas[1].base_revision, 7u);
  for (const auto& d : u.deltas) {
    EXPECT_EQ(d.tab.revision, 11u);
    EXPECT_TRUE(d.tab.files.empty());
    EXPECT_EQ(paths_of(d.upserted), (std::vector<std::string>{L("/w/a/f2"), L("/w/a/f9")}));
    EXPECT_EQ(d.removed, std::vector<std::string>{L("/w/a/f0")});
  }
  EXPECT_EQ(tab("tab-1").files, *router->list_dir(router::Location(L("/w/a")), {}));
  EXPECT_EQ(tab("tab-2").revision, 1u);
  EXPECT_EQ(state::to_json(u)["deltas"][0]["tab"]["files"], Json::array());

  // Nothing changed since: no update, and the revision stays.
  u = refresh(std::nullopt);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(u.revision, 11u);
}

TEST_F(RefreshTest, ManyFoldersAreReadAtMostEightAtOnceAndAnsweredInTabOrder) {
  std::vector<std::string> left, right;
  for (int i = 0; i < 24; ++i) {
    const std::string folder = "/w/f" + std::to_string(i);
    disk->put(folder + "/a");
    disk->put(folder + "/b");
    (i % 2 ? right : left).push_back(folder);
  }
  start(left, right);
  for (int i = 0; i < 24; ++i) disk->put("/w/f" + std::to_string(i) + "/c");

  std::mutex mu;
  int in_flight = 0, most = 0;
  disk->before_list = [&](const std::string&) {
    {
      std::lock_guard lock(mu);
      most = std::max(most, ++in_flight);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the reads overlap
    std::lock_guard lock(mu);
    --in_flight;
  };
  auto u = refresh(std::nullopt);
  EXPECT_LE(most, 8);
  ASSERT_EQ(u.deltas.size(), 24u);
  std::vector<std::string> order, want;
  for (const auto& d : u.deltas) order.push_back(d.tab.current_path.text());
  for (const auto& f : left) want.push_back(L(f));
  for (const auto& f : right) want.push_back(L(f));
  EXPECT_EQ(order, want);  // left pane first, then the right, each in tab order
  for (const auto& d : u.deltas)
    EXPECT_EQ(paths_of(d.upserted), std::vector<std::string>{d.tab.current_path.text() + "/c"});
}

TEST_F(RefreshTest, ChangeSetsApplyInPlaceAppendNewEntriesAndAlwaysGoAsDeltas) {
  // Few changes are matched by scanning, many through an index: both must give the same result.
  for (int changed : {3, 40}) {
    SCOPED_TRACE(changed);
    disk = std::make_shared<TreeFs>();
    SetUp();
    for (int i = 0; i < 50; ++i) disk->put("/w/a/f" + std::to_string(100 + i), 1);
    start({"/w/a"});
    std::vector<std::string> set;
    std::vector<vfs::FileMeta> expected = tab("tab-1").files;
    // `changed` entries: a third changed, a third removed, a third new; plus one unchanged entry and a
    // removal of an entry the tab never listed.
    for (int i = 0; i < changed; ++i) {
      const std::string p = "/w/a/f" + std::to_string(100 + i);
      switch (i % 3) {
        case 0: disk->put(p, 2); break;
        case 1: disk->remove(p); break;
        case 2:
          disk->put("/w/a/new" + std::to_string(i));
          set.push_back("/w/a/new" + std::to_string(i));
          break;
      }
      if (i % 3 != 2) set.push_back(p);
    }
    set.push_back("/w/a/f149");   // unchanged
    set.push_back("/w/a/ghost");  // gone, and never listed
    disk->set_changes("/w/a", set);

    auto u = refresh(std::vector<std::string>{L("/w/a")}, true);
    EXPECT_EQ(disk->listings("/w/a"), 0);  // the change set sufficed
    ASSERT_EQ(u.deltas.size(), 1u);
    EXPECT_TRUE(u.tabs.empty());
    const auto& d = u.deltas[0];
    EXPECT_EQ(d.base_revision, 1u);
    EXPECT_EQ(d.tab.revision, 11u);

    // What the tab holds: changed entries in place, removed ones gone, new ones at the end in set order.
    std::vector<vfs::FileMeta> want;
    std::vector<std::string> want_upserted, want_removed;
    for (const auto& s : set) {
      auto now = *disk->entry(s, {});
      auto old = std::find_if(expected.begin(), expected.end(), [&](const auto& f) { return f.path == L(s); });
      const bool listed = old != expected.end();
      if (!now && listed) want_removed.push_back(L(s));
      if (now && (!listed || old->size != now->size)) want_upserted.push_back(L(s));
    }
    for (auto f : expected) {
      if (std::find(want_removed.begin(), want_removed.end(), f.path) != want_removed.end()) continue;
      f.size = (*disk->entry(f.path.substr(8), {}))->size;
      want.push_back(f);
    }
    for (const auto& s : set)
      if (s.find("/new") != std::string::npos) want.push_back(*router->entry(router::Location(L(s)), {}).value());
    EXPECT_EQ(paths_of(d.upserted), want_upserted);
    EXPECT_EQ(d.removed, want_removed);
    EXPECT_EQ(tab("tab-1").files, want);
    EXPECT_GT(d.upserted.size() + d.removed.size(), 0u);
  }
}

TEST_F(RefreshTest, ChangeSetsAreUsedOnlyWhenAllowedAndComplete) {
  disk->put("/w/a/one");
  disk->put("/w/a/two");
  disk->put("/w/a/three");
  start({"/w/a"});

  // An empty change set: nothing read, nothing sent.
  disk->set_changes("/w/a", {});
  auto u = refresh(std::vector<std::string>{L("/w/a")}, true);
  EXPECT_EQ(disk->total_listings(), 0);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(u.revision, 10u);

  // A failed lookup: the folder is read whole instead.
  disk->put("/w/a/four");
  disk->failing_lookups = {"/w/a/four"};
  disk->set_changes("/w/a", {"/w/a/four"});
  u = refresh(std::vector<std::string>{L("/w/a")}, true);
  EXPECT_EQ(disk->listings("/w/a"), 1);
  ASSERT_EQ(u.deltas.size(), 1u);
  EXPECT_EQ(paths_of(u.deltas[0].upserted), std::vector<std::string>{L("/w/a/four")});
  disk->failing_lookups.clear();

  // Without use_changes the set is drained but not used; the next refresh has none and reads whole.
  disk->set_changes("/w/a", {"/w/a/one"});
  disk->reset_counts();
  refresh(std::vector<std::string>{L("/w/a")}, false);
  EXPECT_EQ(disk->listings("/w/a"), 1);
  EXPECT_EQ(disk->take_changes("/w/a"), std::nullopt);

  // A loading or unavailable tab is read whole although a change set is there.
  for (bool unavailable : {false, true}) {
    SCOPED_TRACE(unavailable);
    with_tab("tab-1", [&](state::TabState& t) {
      if (unavailable)
        t.unavailable = Failure::from("cannot read /w/a: Permission denied (os error 13)");
      else
        t.loading = true;
    });
    disk->set_changes("/w/a", {});
    disk->reset_counts();
    const auto before = revision();
    u = refresh(std::vector<std::string>{L("/w/a")}, true);
    EXPECT_EQ(disk->listings("/w/a"), 1);
    auto t = tab("tab-1");
    if (unavailable) {
      // It shows the listing and no failure: an empty delta carries the tab without its failure.
      ASSERT_EQ(u.deltas.size(), 1u);
      EXPECT_TRUE(u.deltas[0].upserted.empty() && u.deltas[0].removed.empty());
      EXPECT_FALSE(u.deltas[0].tab.unavailable);
      EXPECT_FALSE(t.unavailable);
      EXPECT_EQ(u.revision, before + 1);
    } else {
      // Its files equal the listing: left as it is, still loading.
      EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
      EXPECT_TRUE(t.loading);
      EXPECT_EQ(u.revision, before);
      with_tab("tab-1", [](state::TabState& tt) { tt.loading = false; });
    }
  }
}

TEST_F(RefreshTest, OrderChangesAreTakenSilentlyAndLargeChangesSendTheWholeTab) {
  for (int i = 0; i < 10; ++i) disk->put("/w/a/f" + std::to_string(i));
  start({"/w/a"});
  with_tab("tab-1", [](state::TabState& t) { std::reverse(t.files.begin(), t.files.end()); });

  auto u = refresh(std::nullopt);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(u.revision, 10u);
  EXPECT_EQ(tab("tab-1").files, *router->list_dir(router::Location(L("/w/a")), {}));
  EXPECT_EQ(tab("tab-1").revision, 1u);

  // Five of ten changed is half: still a delta. Six (of ten) is more: the whole tab.
  for (int i = 0; i < 5; ++i) disk->put("/w/a/f" + std::to_string(i), 1);
  u = refresh(std::nullopt);
  ASSERT_EQ(u.deltas.size(), 1u);
  EXPECT_EQ(u.deltas[0].upserted.size(), 5u);
  for (int i = 0; i < 6; ++i) disk->put("/w/a/f" + std::to_string(i), 2);
  u = refresh(std::nullopt);
  ASSERT_EQ(u.tabs.size(), 1u);
  EXPECT_TRUE(u.deltas.empty());
  EXPECT_EQ(u.tabs[0].files, *router->list_dir(router::Location(L("/w/a")), {}));
  EXPECT_EQ(u.tabs[0].revision, 12u);
  EXPECT_EQ(revision(), 12u);
}

TEST_F(RefreshTest, AVanishedFolderMovesItsTabsToTheNearestListableAncestor) {
  disk->put("/w/a/b/c/file");
  disk->put("/w/a/keep");
  start({"/w/a/b/c"}, {"/w/a/b/c"});
  with_tab("tab-1", [](state::TabState& t) {
    t.back = {L("/w")};
    t.forward = {L("/w/x")};
  });
  disk->remove("/w/a/b");

  auto u = refresh(std::vector<std::string>{L("/w/a/b/c")}, true);
  EXPECT_EQ(disk->listings("/w/a/b"), 1);  // the parent is gone too
  EXPECT_EQ(disk->listings("/w/a"), 1);    // read once for both tabs
  ASSERT_EQ(u.tabs.size(), 2u);
  EXPECT_TRUE(u.deltas.empty());
  for (const auto& t : u.tabs) {
    EXPECT_EQ(t.current_path.text(), L("/w/a"));
    EXPECT_EQ(t.title, "a");
    EXPECT_EQ(t.crumbs.back().path, L("/w/a"));
    EXPECT_EQ(t.back.back(), L("/w/a/b/c"));
    EXPECT_TRUE(t.forward.empty());
    EXPECT_EQ(paths_of(t.files), std::vector<std::string>{L("/w/a/keep")});
    EXPECT_EQ(t.revision, 11u);
  }
  EXPECT_EQ(u.tabs[0].back, (std::vector<std::string>{L("/w"), L("/w/a/b/c")}));
  EXPECT_EQ(tab("tab-1").current_path.text(), L("/w/a"));

  // A folder that cannot be read but still exists: the tab keeps its listing, its change set is given
  // up, and no failure is shown.
  disk->put("/w/a/more");
  disk->unreadable = {"/w/a"};
  disk->reset_counts();
  u = refresh(std::nullopt);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(u.revision, 11u);
  EXPECT_FALSE(tab("tab-1").unavailable);
  EXPECT_EQ(tab("tab-1").files.size(), 1u);
  EXPECT_EQ(disk->lost(), (std::vector<std::string>{"/w/a", "/w/a"}));

  // Nothing above a vanished folder can be listed: its tab stays as it was.
  disk->unreadable.clear();
  disk->remove("/w");
  disk->unreadable = {"/"};
  u = refresh(std::nullopt);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(tab("tab-1").current_path.text(), L("/w/a"));
}

TEST_F(RefreshTest, TabsChangedWhileTheRefreshReadAreLeftAloneAndTheirChangesGivenUp) {
  disk->put("/w/a/one");
  disk->put("/w/b/one");
  start({"/w/a", "/w/b"});
  disk->put("/w/a/two");
  disk->put("/w/b/two");

  // While /w/a is read, tab-1 is navigated (its generation moves on) and a second refresh selects and
  // commits tab-2 (which then carries the later ticket).
  std::atomic<bool> inner_ran{false};
  disk->before_list = [&](const std::string& path) {
    if (path != "/w/a" || inner_ran) return;
    inner_ran = true;
    with_tab("tab-1", [](state::TabState& t) { ++t.generation; });
    auto inner = navigation::refresh(*backend, std::vector<std::string>{L("/w/b")}, false);
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->deltas.size(), 1u);
    EXPECT_EQ(inner->deltas[0].tab.id, "tab-2");
  };
  disk->set_changes("/w/a", {"/w/a/two"});
  auto u = refresh(std::nullopt, false);
  ASSERT_TRUE(inner_ran);
  EXPECT_TRUE(u.tabs.empty() && u.deltas.empty());
  EXPECT_EQ(u.revision, 11u);  // only the inner refresh changed a tab
  EXPECT_EQ(tab("tab-1").files.size(), 1u);
  EXPECT_EQ(tab("tab-2").files.size(), 2u);
  EXPECT_EQ(tab("tab-2").revision, 11u);
  auto lost = disk->lost();
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(lost, (std::vector<std::string>{"/w/a", "/w/b"}));
}

// Two refreshes of one folder at once: the first takes the change set, the second selects the tab after
// it and finds the set drained. The second commits nothing new and the first is passed over; the folder
// is then read again, so the changed entry still reaches the tab and the first refresh's answer.
TEST_F(RefreshTest, AChangeTakenByARefreshThatAnotherOvertookIsReadAgain) {
  disk->put("/w/a/one");
  start({"/w/a"});
  disk->put("/w/a/two");
  disk->set_changes("/w/a", {"/w/a/two"});
  std::atomic<bool> inner_ran{false};
  disk->before_entry = [&](const std::string&) {
    if (inner_ran.exchange(true)) return;
    disk->set_changes("/w/a", {});  // what the watcher's record holds once taken
    auto inner = navigation::refresh(*backend, std::vector<std::string>{L("/w/a")}, true);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->tabs.empty() && inner->deltas.empty());
  };
  auto u = refresh(std::vector<std::string>{L("/w/a")}, true);
  ASSERT_TRUE(inner_ran);
  EXPECT_EQ(paths_of(tab("tab-1").files), (std::vector<std::string>{L("/w/a/one"), L("/w/a/two")}));
  EXPECT_EQ(disk->listings("/w/a"), 1);  // read whole once, after its change set was given up
  ASSERT_EQ(u.deltas.size() + u.tabs.size(), 1u);
  EXPECT_EQ(u.revision, tab("tab-1").revision);
}

TEST_F(RefreshTest, RefreshAllTabsAnswersTheWholeStateAfterReadingEveryListedTab) {
  disk->put("/w/a/one");
  start({"/w/a"}, {"/w/a"});
  with_tab("tab-2", [](state::TabState& t) { t.needs_listing = true; });
  disk->put("/w/a/two");
  auto all = navigation::refresh_all_tabs(*backend);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->revision, 11u);
  EXPECT_EQ(all->left_pane.tabs[0].files.size(), 2u);
  EXPECT_EQ(all->right_pane.tabs[0].files.size(), 1u);
  EXPECT_EQ(state::to_json(*all), state::to_json(**backend->state.lock()));

  // Nothing changed: the whole state all the same.
  all = navigation::refresh_all_tabs(*backend);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->revision, 11u);
}

// ---- the tabs a file operation reaches ------------------------------------------------------------

class AffectedTest : public RefreshTest {
 protected:
  void SetUp() override {
    RefreshTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "refresh-data-XXXXXX").string();
    data = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(data / "Trash" / "files" / "old");
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_data = v;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    trash = (data / "Trash" / "files").string();
    disk->folder(trash + "/old");
    disk->folder("/w/a/b/c");
    disk->folder("/w/a/b/c/d");
    disk->folder("/w/other");
    disk->put("/w/arch.zip");
  }
  void TearDown() override {
    if (saved_data)
      ::setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(data);
  }

  // The tab paths the scope selected (those stamped with the refresh's ticket).
  std::set<std::string> selected_by(operations::RefreshScope scope) {
    auto u = navigation::refresh_affected(*backend, std::move(scope));
    EXPECT_TRUE(u) << (u ? "" : u.error().message);
    const std::uint64_t ticket = backend->refresh_counter.load();
    std::set<std::string> out;
    auto slot = backend->state.lock();
    for (auto* pane : {&(*slot)->left_pane, &(*slot)->right_pane})
      for (const auto& t : pane->tabs)
        if (t.refresh_ticket == ticket) out.insert(tab_names.at(t.id));
    return out;
  }

  fs::path data;
  std::string trash;
  std::optional<std::string> saved_data;
  std::map<std::string, std::string> tab_names;
};

TEST_F(AffectedTest, TheScopeReachesTheTabsOfTheFoldersItTouched) {
  start({"/w", "/w/a", "/w/a/b", "/w/a/b/c", "/w/a/b/c/d", "/w/other"}, {trash, trash + "/old"});
  const char* names[] = {"w", "a", "b", "c", "d", "other", "trash", "trash/old"};
  for (int i = 0; i < 8; ++i) tab_names["tab-" + std::to_string(i + 1)] = names[i];
  // Tabs not on this computer: inside the archive /w/arch.zip, and on an SSH host.
  {
    auto slot = backend->state.lock();
    (*slot)->right_pane.tabs.push_back(backend->make_tab(router::Location("zip:///w/arch.zip::/inner"), {}));
    (*slot)->right_pane.tabs.push_back(backend->make_tab(router::Location("ssh://box/srv"), {}));
  }
  tab_names["tab-9"] = "zip";
  tab_names["tab-10"] = "ssh";

  struct Case {
    const char* what;
    operations::RefreshScope scope;
    std::set<std::string> selected;
  };
  const Case cases[] = {
      {"a file created in c: c, its parent and its parent's parent", {{L("/w/a/b/c/new")}, false, false}, {"b", "c"}},
      {"a plain path counts as local", {{"/w/a/b/c/new"}, false, false}, {"b", "c"}},
      {"a deleted folder: the tabs inside it too", {{L("/w/a/b")}, false, false}, {"w", "a", "b", "c", "d"}},
      {"the archive file replaced", {{L("/w/arch.zip")}, false, false}, {"w", "zip"}},
      {"the trash emptied", {{}, true, false}, {"trash", "trash/old"}},
      {"a restore: every local tab", {{}, true, true}, {"w", "a", "b", "c", "d", "other", "trash", "trash/old", "zip"}},
      {"nothing matches", {{L("/elsewhere/x")}, false, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(selected_by(c.scope), c.selected);
  }

  // No tab matches: the current revision, no tabs, no deltas.
  auto u = navigation::refresh_affected(*backend, {{L("/elsewhere/x")}, false, false});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->revision, revision());
  EXPECT_TRUE(u->tabs.empty() && u->deltas.empty());

  // The archive tab is read whole; the archive cannot be opened here, so it moves to the archive's folder.
  EXPECT_EQ(tab("tab-9").current_path.text(), L("/w"));
  EXPECT_EQ(tab("tab-9").back.back(), "zip:///w/arch.zip::/inner");
}

TEST_F(AffectedTest, TransferScopesNameTheTargetsAndForAMoveTheSources) {
  start({"/w/a", "/w/a/b", "/w/other", "/w"}, {trash});
  const char* names[] = {"a", "b", "other", "w", "trash"};
  for (int i = 0; i < 5; ++i) tab_names["tab-" + std::to_string(i + 1)] = names[i];

  auto texts = [](const operations::RefreshScope& scope) {
    std::vector<std::string> out;
    for (const auto& location : scope.locations) out.push_back(location.text());
    return out;
  };
  auto copy = operations::RefreshScope::transfer(
      *router, false, {router::Location(L("/w/other/x")), router::Location(L("/w/other/y/"))},
      router::Location(L("/w/a/b")), {"extra", "bad/name"});
  EXPECT_EQ(texts(copy), (std::vector<std::string>{L("/w/a/b/x"), L("/w/a/b/y"), L("/w/a/b/extra")}));
  EXPECT_TRUE(copy.include_trash);  // local folders can replace items
  EXPECT_FALSE(copy.all_local);
  EXPECT_EQ(selected_by(copy), (std::set<std::string>{"a", "b", "trash"}));

  auto move = operations::RefreshScope::transfer(*router, true, {router::Location(L("/w/other/x"))},
                                                 router::Location(L("/w/a/b")), {});
  EXPECT_EQ(texts(move), (std::vector<std::string>{L("/w/a/b/x"), L("/w/other/x")}));
  EXPECT_EQ(selected_by(move), (std::set<std::string>{"a", "b", "other", "w", "trash"}));

  // A destination that cannot replace items leaves the trash alone.
  auto remote = operations::RefreshScope::transfer(*router, false, {router::Location(L("/w/other/x"))},
                                                   router::Location("ssh://box/srv"), {});
  EXPECT_EQ(texts(remote), std::vector<std::string>{"ssh://box/srv/x"});
  EXPECT_FALSE(remote.include_trash);
  EXPECT_EQ(selected_by(remote), std::set<std::string>{});
}
