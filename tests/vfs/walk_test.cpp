/*
 * Checks the directory walk, the measuring built on listings, and the streams that deliver a
 * listing in batches. A walk takes folders with a state value, calls a lister for each, possibly
 * several at once, and hands the result to a visitor, which pushes the sub-folders it wants
 * walked. Visits do not overlap, so the visitors here keep plain containers, and the tests check
 * that rule. Most tests use trees in memory with gates and atomics to hold a listing or a visit at
 * a chosen point. The last one builds a tree on disk, walks it in a child process without
 * privileges and compares the outcome with find.
 */
#include "vfs/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

#include "core/channel.hpp"
#include "support/wait.hpp"
#include "vfs/progress.hpp"
#include "vfs/stream.hpp"

// POSIX leaves the declaration of this variable to the program; child_lines() copies it to build
// the child's environment.
extern char** environ;

using namespace tovrel;
using namespace std::chrono_literals;
using tovrel::testing::eventually;

namespace {

// ---- A walk over an in-memory tree of folders --------------------------------------------------------

using Tree = std::map<std::string, std::vector<std::string>>;  // folder -> its sub-folders

// Every folder named as a sub-folder also has an entry of its own, if only an empty one, since
// list_tree() answers an error for a folder it does not find.
const Tree kTree = {
    {"/", {"/a", "/b"}}, {"/a", {"/a/a1", "/a/a2"}},
    {"/b", {"/b/b1"}},   {"/a/a1", {"/a/a1/x"}},
    {"/a/a2", {}},       {"/b/b1", {}},
    {"/a/a1/x", {}},
};

using Listing = Result<std::vector<std::string>>;

Listing list_tree(const std::string& folder) {
  auto it = kTree.find(folder);
  if (it == kTree.end()) return fail(Error("no folder " + folder));
  return it->second;
}

// The visitor adds entries on the walking thread while a test may call get() from its own, hence
// the lock and the copy that get() returns.
struct Visited {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> order;
  void add(const std::string& folder, int depth) {
    std::lock_guard lock(mu);
    order.emplace_back(folder, depth);
  }
  std::vector<std::pair<std::string, int>> get() {
    std::lock_guard lock(mu);
    return order;
  }
};

// Visits each folder, appending its sub-folders one level deeper.
auto depth_visitor(Visited& visited) {
  // The returned visitor holds a reference, so the Visited object must outlive the walk.
  return [&visited](const std::string& folder, int& depth, Listing&& listing,
                    vfs::walk::WalkQueue<int>& queue) -> Result<void> {
    visited.add(folder, depth);
    // A folder that could not be listed is still recorded as visited, and the walk goes on.
    if (!listing) return {};
    for (auto& sub : *listing) queue.push(sub, depth + 1);
    return {};
  };
}

auto tree_lister() {
  return [](const std::string& folder, const int&, std::stop_token) { return list_tree(folder); };
}

// Starting folders have depth 0, wherever in the tree they lie.
std::vector<std::pair<std::string, int>> starts(std::initializer_list<std::string> folders) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& f : folders) out.emplace_back(f, 0);
  return out;
}

}  // namespace

TEST(Walk, OneAtATimeIsBreadthFirstForLimitsBelowTwo) {
  using Order = std::vector<std::pair<std::string, int>>;
  const Order from_root = {{"/", 0}, {"/a", 1}, {"/b", 1}, {"/a/a1", 2}, {"/a/a2", 2}, {"/b/b1", 2}, {"/a/a1/x", 3}};
  const Order from_two = {{"/a", 0}, {"/b", 0}, {"/a/a1", 1}, {"/a/a2", 1}, {"/b/b1", 1}, {"/a/a1/x", 2}};
  // Limits of zero and below must act like one. With a single listing at a time the order is
  // fixed, so whole sequences can be compared, depths included.
  for (std::int64_t limit : {1, 0, -3}) {
    for (bool with_token : {false, true}) {
      std::stop_source source;
      // A default token can never be stopped while one from a source can; both must give the same
      // walk.
      std::stop_token token = with_token ? source.get_token() : std::stop_token();
      Visited v1;
      auto end = vfs::walk::walk_directories(starts({"/"}), limit, tree_lister(), depth_visitor(v1), token);
      ASSERT_TRUE(end);
      EXPECT_EQ(*end, vfs::walk::WalkEnd::complete);
      EXPECT_EQ(v1.get(), from_root) << "limit " << limit << " token " << with_token;
      Visited v2;
      ASSERT_TRUE(vfs::walk::walk_directories(starts({"/a", "/b"}), limit, tree_lister(), depth_visitor(v2), token));
      EXPECT_EQ(v2.get(), from_two) << "limit " << limit << " token " << with_token;
    }
  }
}

TEST(Walk, LimitFourListsConcurrentlyAndNeverVisitsConcurrently) {
  // A root with eight empty sub-folders: their listings wait until four run at once.
  auto active = std::make_shared<std::atomic<int>>(0);
  auto peak = std::make_shared<std::atomic<int>>(0);
  auto lister = [active, peak](const std::string& folder, const int&, std::stop_token) -> Listing {
    if (folder == "/") {
      std::vector<std::string> subs;
      for (int i = 0; i < 8; ++i) subs.push_back("/s" + std::to_string(i));
      return subs;
    }
    // Counts this listing in, then raises the peak to that number. When another thread changes the
    // peak first, the exchange fails and reloads `seen`: with now = 3 and a peak that has just
    // become 4, the loop ends and leaves the 4.
    int now = ++*active;
    int seen = peak->load();
    while (now > seen && !peak->compare_exchange_weak(seen, now)) {
    }
    // Holds the listing until four have run together. A walk that ran fewer at once would leave
    // this wait unfulfilled, and the check of the peak would fail.
    eventually([&] { return peak->load() >= 4; });
    --*active;
    return std::vector<std::string>{};
  };
  std::atomic<bool> in_visit{false};
  std::atomic<bool> overlapped{false};
  // A plain set without a lock: it relies on the rule under test, that visits come one after
  // another.
  std::set<std::string> seen;
  auto visit = [&](const std::string& folder, int&, Listing&& listing,
                   vfs::walk::WalkQueue<int>& queue) -> Result<void> {
    // exchange() returns the old value, so true here means that another visit was still inside.
    if (in_visit.exchange(true)) overlapped = true;
    std::this_thread::sleep_for(1ms);  // widen the window a concurrent visit would fall into
    EXPECT_TRUE(seen.insert(folder).second) << folder;
    if (listing)
      for (auto& s : *listing) queue.push(s, 1);
    in_visit = false;
    return {};
  };
  auto end = vfs::walk::walk_directories(starts({"/"}), 4, lister, visit);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, vfs::walk::WalkEnd::complete);
  // Equality covers both sides: the limit is reached and not exceeded.
  EXPECT_EQ(peak->load(), 4);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(seen.size(), 9u);
}

TEST(Walk, VisitErrorEndsTheWalk) {
  for (std::int64_t limit : {1, 4}) {
    Visited v;
    auto inner = depth_visitor(v);
    // The visitor's error type is a plain string here, and the walk must return it as it is.
    auto visit = [&](const std::string& folder, int& depth, Listing&& listing,
                     vfs::walk::WalkQueue<int>& queue) -> std::expected<void, std::string> {
      if (folder == "/a") return std::unexpected("stop at " + folder);
      if (!inner(folder, depth, std::move(listing), queue)) return std::unexpected("visit failed at " + folder);
      return {};
    };
    auto end = vfs::walk::walk_directories(starts({"/"}), limit, tree_lister(), visit);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), "stop at /a");
    // "/a" is refused before it is recorded, and its sub-folders could only be queued by visiting
    // it. "/b" is left open, as its listing may or may not come first.
    for (auto& [folder, depth] : v.get()) EXPECT_FALSE(folder.starts_with("/a")) << folder;
  }
}

TEST(Walk, StopEndsTheWalkAndAbandonsRunningListings) {
  // Stopped before the walk: nothing is visited.
  Visited none;
  std::stop_source stopped;
  stopped.request_stop();
  auto end = vfs::walk::walk_directories(starts({"/"}), 1, tree_lister(), depth_visitor(none), stopped.get_token());
  ASSERT_TRUE(end);
  // A stop is a normal way for a walk to end, reported as a value and not as an error.
  EXPECT_EQ(*end, vfs::walk::WalkEnd::stopped);
  EXPECT_TRUE(none.get().empty());

  // Stopped while a listing hangs: the walk ends as stopped and the listing's token is stopped.
  for (std::int64_t limit : {1, 3}) {
    std::stop_source stop;
    auto hung = std::make_shared<std::atomic<bool>>(false);
    auto told = std::make_shared<std::atomic<bool>>(false);
    // The flags are shared and captured by value, because an abandoned listing may still run after
    // the walk has returned. The parameter `stop` is the token the walk gives to this listing, not
    // the source declared above.
    auto lister = [hung, told](const std::string& folder, const int&, std::stop_token stop) -> Listing {
      if (folder != "/b") return list_tree(folder);
      hung->store(true);
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is always false, so only a stop request can end this wait.
      cv.wait(lock, stop, [] { return false; });
      told->store(true);
      return fail(Error("abandoned"));
    };
    Visited v;
    auto walking = std::async(std::launch::async, [&] {
      return vfs::walk::walk_directories(starts({"/"}), limit, lister, depth_visitor(v), stop.get_token());
    });
    // The stop must arrive while the listing hangs; an earlier one would only repeat the case
    // above.
    ASSERT_TRUE(eventually([&] { return hung->load(); }));
    stop.request_stop();
    ASSERT_EQ(walking.wait_for(10s), std::future_status::ready);
    auto r = walking.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, vfs::walk::WalkEnd::stopped);
    // The listing ends on its own time, possibly after the walk, so the flag is waited for.
    EXPECT_TRUE(eventually([&] { return told->load(); }));
    for (auto& [folder, depth] : v.get()) EXPECT_NE(folder, "/b");
  }
}

TEST(Walk, PauseAndCancelTakeEffectAtTheNextPausePoint) {
  for (bool cancel : {true, false}) {
    auto progress = vfs::Progress::make();
    // The listing of "/b" waits at a gate, so the test can pause while the walk is between pause points.
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    auto at_gate = std::make_shared<std::atomic<bool>>(false);
    // At the gate the lister holds up only "/b", and the shared future lets it pass at once after
    // the gate has opened.
    auto lister = [opened, at_gate](const std::string& folder, const int&, std::stop_token) -> Listing {
      if (folder == "/b") {
        at_gate->store(true);
        opened.wait();
      }
      return list_tree(folder);
    };
    Visited v;
    std::atomic<int> pausing{0};
    auto visit = [&](const std::string& folder, int& depth, Listing&& listing,
                     vfs::walk::WalkQueue<int>& queue) -> Result<void> {
      v.add(folder, depth);
      ++pausing;
      // On cancellation TRY returns the error from the visitor, which ends the walk. No stop token
      // is passed to this walk, so its pausing and cancelling rest on this call alone.
      TRY(progress->checkpoint());
      if (listing)
        for (auto& sub : *listing) queue.push(sub, depth + 1);
      return {};
    };
    auto walking =
        std::async(std::launch::async, [&] { return vfs::walk::walk_directories(starts({"/"}), 1, lister, visit); });
    ASSERT_TRUE(eventually([&] { return at_gate->load(); }));
    // One listing at a time in breadth-first order means that exactly these two were visited
    // before "/b" is listed.
    EXPECT_EQ(v.get().size(), 2u);  // "/" and "/a"
    progress->set_paused(true);
    gate->set_value();
    // "/b" reaches its pause point and stays there.
    ASSERT_TRUE(eventually([&] { return pausing.load() == 3; }));
    EXPECT_EQ(walking.wait_for(300ms), std::future_status::timeout);
    // The folder is recorded before the checkpoint, so "/b" already counts although its visit is
    // still held.
    EXPECT_EQ(v.get().size(), 3u);
    if (cancel)
      progress->cancel();
    else
      progress->set_paused(false);
    ASSERT_EQ(walking.wait_for(10s), std::future_status::ready);
    auto end = walking.get();
    if (cancel) {
      // The end is the visitor's own error and not WalkEnd::stopped, which belongs to a stopped
      // token.
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error().message, "cancelled");
      EXPECT_TRUE(end.error().interrupted);
      // The held visit never pushed its sub-folder, and those of "/a", already queued, are not
      // visited any more.
      EXPECT_EQ(v.get().size(), 3u);
    } else {
      ASSERT_TRUE(end);
      EXPECT_EQ(v.get().size(), kTree.size());
    }
  }
}

namespace {

// A tree of `folders` folders below "/", each with up to four sub-folders, as (folder -> sub-folders).
Tree wide_and_deep_tree(int folders) {
  Tree tree;
  std::vector<std::string> open{"/"};
  tree["/"] = {};
  // A fixed seed gives the same tree in every run, so a failure can be repeated.
  std::uint32_t seed = 7;
  for (int made = 1; made < folders; ++made) {
    // Unsigned arithmetic wraps at 2^32, which this generator counts on. The shift below drops the
    // lowest bits, since they repeat in short cycles.
    seed = seed * 1103515245u + 12345u;
    // This reference points into `open`, and push_back() may move its elements, so the parent must
    // not be used after the child has been added at the end of the loop.
    const auto& parent = open[(seed >> 8) % open.size()];
    // The root contributes an empty prefix, giving "/f1" and not "//f1". The running number keeps
    // every path unique.
    std::string child = (parent == "/" ? "" : parent) + "/f" + std::to_string(made);
    tree[parent].push_back(child);
    tree[child] = {};
    open.push_back(child);
  }
  return tree;
}

}  // namespace

TEST(Walk, EveryFolderIsVisitedOnceAtItsDepthWhateverTheLimit) {
  const Tree tree = wide_and_deep_tree(3000);
  std::map<std::string, int> depths{{"/", 0}};
  for (const auto& [folder, subs] : tree)
    for (const auto& s : subs) depths[s] = 0;
  // The depth of each folder, parents before children (their names grow).
  std::vector<std::string> order;
  for (const auto& [folder, subs] : tree) order.push_back(folder);
  std::ranges::sort(order, [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  // A folder's depth is final by the time it is reached, because its parent has a shorter path and
  // came earlier.
  for (const auto& folder : order)
    for (const auto& s : tree.at(folder)) depths[s] = depths[folder] + 1;
  for (std::int64_t limit : {1, 2, 4, 16}) {
    for (bool with_token : {false, true}) {
      std::stop_source source;
      auto lister = [&tree](const std::string& folder, const int&, std::stop_token) -> Listing {
        return tree.at(folder);
      };
      std::atomic<bool> in_visit{false};
      std::atomic<bool> overlapped{false};
      std::map<std::string, int> seen;
      auto visit = [&](const std::string& folder, int& depth, Listing&& listing,
                       vfs::walk::WalkQueue<int>& queue) -> Result<void> {
        if (in_visit.exchange(true)) overlapped = true;
        EXPECT_TRUE(seen.emplace(folder, depth).second) << folder;
        // The lister here does not return errors, as at() throws for a missing key, so the listing
        // can be used unchecked.
        for (auto& s : *listing) queue.push(s, depth + 1);
        in_visit = false;
        return {};
      };
      auto end = vfs::walk::walk_directories(starts({"/"}), limit, lister, visit,
                                             with_token ? source.get_token() : std::stop_token());
      ASSERT_TRUE(end);
      EXPECT_EQ(*end, vfs::walk::WalkEnd::complete);
      EXPECT_FALSE(overlapped.load()) << "limit " << limit;
      // Comparing the whole maps catches a missed folder, an extra one and a wrong depth. The
      // order is left out, since it may vary with more than one listing at a time.
      EXPECT_EQ(seen, depths) << "limit " << limit << " token " << with_token;
    }
  }
}

TEST(Walk, AVisitThatWaitsHoldsTheListingsBack) {
  // Forty empty folders below the root; the visit of the first one to come waits at a gate. Meanwhile the
  // other workers list at most as many folders as the limit lets wait for their visit.
  constexpr std::int64_t kLimit = 3;
  auto listed = std::make_shared<std::atomic<int>>(0);
  auto lister = [listed](const std::string& folder, const int&, std::stop_token) -> Listing {
    ++*listed;
    if (folder != "/") return std::vector<std::string>{};
    std::vector<std::string> subs;
    for (int i = 0; i < 40; ++i) subs.push_back("/s" + std::to_string(i));
    return subs;
  };
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<bool> waiting{false};
  std::atomic<int> visits{0};
  auto visit = [&](const std::string& folder, int&, Listing&& listing,
                   vfs::walk::WalkQueue<int>& queue) -> Result<void> {
    ++visits;
    // Only the first visit below the root finds the flag unset and waits; later ones find it true
    // and pass.
    if (folder != "/" && !waiting.exchange(true)) opened.wait();
    for (auto& s : *listing) queue.push(s, 1);
    return {};
  };
  auto walking =
      std::async(std::launch::async, [&] { return vfs::walk::walk_directories(starts({"/"}), kLimit, lister, visit); });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(100ms);  // room for listings that should not start
  // The root, the folders of the waiting visit's batch and those waiting for theirs.
  EXPECT_LE(listed->load(), 1 + 2 * kLimit);
  gate.set_value();
  ASSERT_EQ(walking.wait_for(10s), std::future_status::ready);
  auto end = walking.get();
  ASSERT_TRUE(end);
  // The root and its forty sub-folders: holding listings back must not lose or repeat any.
  EXPECT_EQ(visits.load(), 41);
  EXPECT_EQ(listed->load(), 41);
}

TEST(Walk, AnExceptionFromAListingOrAVisitReachesTheCaller) {
  for (bool in_listing : {true, false}) {
    for (std::int64_t limit : {1, 4}) {
      auto lister = [in_listing](const std::string& folder, const int&, std::stop_token) -> Listing {
        // "/a/a1" lies two levels down, so the exception comes in the middle of the walk. A
        // listing may run on another thread, from which the exception has to be carried over to
        // the caller.
        if (in_listing && folder == "/a/a1") throw std::runtime_error("listing broke");
        return list_tree(folder);
      };
      Visited v;
      auto inner = depth_visitor(v);
      auto visit = [&](const std::string& folder, int& depth, Listing&& listing,
                       vfs::walk::WalkQueue<int>& queue) -> Result<void> {
        if (!in_listing && folder == "/a/a1") throw std::runtime_error("visit broke");
        return inner(folder, depth, std::move(listing), queue);
      };
      std::stop_source source;
      try {
        (void)vfs::walk::walk_directories(starts({"/"}), limit, lister, visit, source.get_token());
        ADD_FAILURE() << "no exception, limit " << limit;
      } catch (const std::runtime_error& e) {
        // Type and text must arrive unchanged.
        EXPECT_STREQ(e.what(), in_listing ? "listing broke" : "visit broke");
      }
    }
  }
}

TEST(MeasureTree, CountsFilesFoldersAndUnreadableParts) {
  using vfs::walk::SizeEntry;
  using vfs::walk::SizeListing;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  using Listings = std::map<std::string, SizeListing>;
  struct Case {
    const char* name;
    Listings listings;
    bool cancelled;
    vfs::TreeSize want;
  };
  auto items = [](std::vector<Result<SizeEntry>> v) { return SizeListing(std::move(v)); };
  // The wanted values are bytes, files, folders and whether the result is partial. In "nested" the
  // files give 3 + 4 = 7 bytes, and the two folders leave out the root. An entry that failed only
  // sets the partial flag, and the file beside it still counts. In the last case a second kMax
  // leaves the sum at kMax instead of wrapping, and the result still counts as whole.
  const std::vector<Case> cases = {
      {"empty root", {{"/r", items({})}}, false, {0, 0, 0, false}},
      {"nested",
       {{"/r", items({SizeEntry::file(3), SizeEntry::dir("/r/s")})},
        {"/r/s", items({SizeEntry::file(4), SizeEntry::dir("/r/s/t")})},
        {"/r/s/t", items({})}},
       false,
       {7, 2, 2, false}},
      {"root unreadable", {{"/r", SizeListing(std::unexpect, Error("denied"))}}, false, {0, 0, 0, true}},
      {"unreadable entry",
       {{"/r", items({SizeEntry::file(3), Result<SizeEntry>(std::unexpect, Error("gone"))})}},
       false,
       {3, 1, 0, true}},
      {"cancel preset", {{"/r", items({SizeEntry::file(3)})}}, true, {0, 0, 0, true}},
      {"saturating sum",
       {{"/r", items({SizeEntry::file(kMax), SizeEntry::dir("/r/s")})}, {"/r/s", items({SizeEntry::file(kMax)})}},
       false,
       {kMax, 2, 1, false}},
  };
  for (const auto& c : cases) {
    auto list = [&c](const std::string& folder, std::stop_token) -> SizeListing {
      auto it = c.listings.find(folder);
      // An unexpected folder becomes a failed listing, which turns the result partial and so fails
      // a case that expects a whole one.
      if (it == c.listings.end()) return fail(Error("unexpected folder " + folder));
      return it->second;
    };
    std::stop_source cancel;
    if (c.cancelled) cancel.request_stop();
    EXPECT_EQ(vfs::walk::measure_tree("/r", list, cancel.get_token()), c.want) << c.name;
  }
  vfs::FileMeta link;
  link.path = "/l";
  link.is_dir = true;
  // A link to a folder has both flags set. It must count as a file of its own size, so that
  // measuring does not follow it.
  link.is_symlink = true;
  link.size = 9;
  EXPECT_EQ(SizeEntry::from_meta(link), SizeEntry::file(9));
  link.is_symlink = false;
  EXPECT_EQ(SizeEntry::from_meta(link), SizeEntry::dir("/l"));
}

// ---- Listing streams ---------------------------------------------------------------------------------

namespace {

// The path is derived from the name, and `complete` is false unless a test asks for it.
vfs::DirectoryBatch batch_of(std::string name, bool complete = false) {
  vfs::FileMeta m;
  m.name = name;
  m.path = "/" + name;
  return vfs::DirectoryBatch{{m}, complete};
}

// Yields one batch, then hangs until it is stopped, like a folder on a device that stopped answering.
class StallingStream : public vfs::ListingStream {
 public:
  // The state is a set of bits: 2 once next() was told to stop, 4 once the stream is destroyed. It
  // is shared so that the test can read it after the stream is gone.
  explicit StallingStream(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  ~StallingStream() override { *state_ |= 4; }
  std::optional<vfs::ListingItem> next(std::stop_token stop) override {
    if (!sent_) {
      sent_ = true;
      return batch_of("first");
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    *state_ |= 2;
    return std::nullopt;
  }

 private:
  std::shared_ptr<std::atomic<int>> state_;
  bool sent_ = false;
};

}  // namespace

TEST(ListingStreams, GiveUpWhenStalledYieldsTheDeviceSentenceThenEnds) {
  auto state = std::make_shared<std::atomic<int>>(0);
  auto guarded = vfs::give_up_when_stalled(std::make_unique<StallingStream>(state), 150ms);
  // The empty braces make a token that never stops, so only the time limit can end the wait.
  auto first = guarded->next({});
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->entries[0].name, "first");
  auto stalled = guarded->next({});
  // Two layers are checked: an item did arrive, so the stream has not ended, but it holds an error
  // and not a batch.
  ASSERT_TRUE(stalled);
  ASSERT_FALSE(*stalled);
  EXPECT_EQ(stalled->error().message,
            "The device isn\xE2\x80\x99t responding. Unlock it if it is a phone, then choose Reconnect.");
  // Asked twice, as the end must stay the end and not start another wait on the inner stream.
  EXPECT_FALSE(guarded->next({}).has_value());
  EXPECT_FALSE(guarded->next({}).has_value());
  // The inner stream was told to stop and dropped.
  EXPECT_TRUE(eventually([&] { return state->load() == (2 | 4); }));
}

TEST(ListingStreams, GiveUpWhenStalledPassesItemsUnchanged) {
  // The largest duration is tried as well, because a deadline computed as now plus that value
  // would overflow.
  for (auto limit : {std::chrono::steady_clock::duration(10s), std::chrono::steady_clock::duration::max()}) {
    std::vector<vfs::ListingItem> items;
    items.emplace_back(batch_of("a"));
    items.emplace_back(std::unexpect, Error("cannot read /x"));
    items.emplace_back(batch_of("b", true));
    auto guarded = vfs::give_up_when_stalled(vfs::stream_of(std::move(items)), limit);
    auto a = guarded->next({});
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->entries[0].name, "a");
    // An error is an item like any other: the batch after it must still come through.
    auto err = guarded->next({});
    ASSERT_TRUE(err && !*err);
    EXPECT_EQ(err->error().message, "cannot read /x");
    auto b = guarded->next({});
    ASSERT_TRUE(b && *b);
    EXPECT_TRUE((*b)->complete);
    EXPECT_FALSE(guarded->next({}).has_value());
  }
}

TEST(ListingStreams, StreamOverAChannelEndsWhenEverySenderIsGone) {
  auto [tx, rx] = core::channel<vfs::ListingItem>(1);
  auto stream = vfs::stream_from_channel(std::move(rx));
  // The sender moves into the thread's function and is destroyed when that ends. This closes the
  // channel, and the last next() below relies on it.
  std::thread producer([tx = std::move(tx)]() mutable {
    tx.send(batch_of("one"));
    tx.send(vfs::ListingItem(std::unexpect, Error("cannot read /y")));
    tx.send(batch_of("two", true));
  });
  auto one = stream->next({});
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->entries[0].name, "one");
  auto err = stream->next({});
  ASSERT_TRUE(err && !*err);
  EXPECT_EQ(err->error().message, "cannot read /y");
  auto two = stream->next({});
  ASSERT_TRUE(two && *two);
  EXPECT_TRUE((*two)->complete);
  EXPECT_FALSE(stream->next({}).has_value());
  producer.join();

  // A request stopped while waiting yields the cancellation error, not the end.
  auto [tx2, rx2] = core::channel<vfs::ListingItem>(1);
  auto waiting = vfs::stream_from_channel(std::move(rx2));
  std::stop_source stop;
  stop.request_stop();
  // The second sender is still alive, so the channel is open and empty, and only the stopped token
  // can explain the answer.
  auto cancelled = waiting->next(stop.get_token());
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_TRUE(cancelled->error().is_cancelled());
}

// ---- The walk over a real tree on disk, compared with find -------------------------------------------
//
// The test runs as root in CI, where an unreadable folder is readable anyway. So the walk runs in a
// child process that drops to an unprivileged user and then starts this very executable again with
// TOVREL_WALK_TREE_ROOT set; the child does its walks during start-up, prints one line per entry and
// exits before any test runs.

namespace {

constexpr const char* kChildVar = "TOVREL_WALK_TREE_ROOT";
// find_lines() passes the same number to setpriv, so that find and the walk meet the same
// permissions; the two must be changed together.
constexpr uid_t kNobody = 65534;

struct DiskEntry {
  char type;
  std::uint64_t size;
  std::string path;
};
using DiskListing = Result<std::vector<DiskEntry>>;

// The letters are those that find prints for %y, because the lines of both are compared as text.
char type_of(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISREG(mode)) return 'f';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  return '?';
}

// The smallest lister: opendir, readdir, lstat.
DiskListing read_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // This is the path that the folder with mode 0000 takes in the unprivileged child.
  if (!dir) return fail(Error("cannot read " + folder, errno));
  std::vector<DiskEntry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st {};
    // lstat() describes the link itself, so a dangling link is no error and a link to a folder
    // does not look like a folder.
    if (::lstat(path.c_str(), &st) != 0) {
      // closedir() may overwrite errno, so the value is saved first.
      int err = errno;
      ::closedir(dir);
      return fail(Error("cannot stat " + path, err));
    }
    out.push_back(DiskEntry{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), path});
  }
  ::closedir(dir);
  return out;
}

// Must match the -printf format in find_lines() exactly: type, size and path with tabs between
// them.
std::string entry_line(char type, std::uint64_t size, const std::string& path) {
  return std::string(1, type) + "\t" + std::to_string(size) + "\t" + path;
}

// Walks `root` with the given limit; lines "<label>\t<type>\t<size>\t<path>" per listed entry and
// "<label>\tX\t0\t<folder>" per folder that could not be listed.
std::string walk_lines(const std::string& root, std::int64_t limit, const std::string& label) {
  std::string out;
  auto list = [](const std::string& folder, const std::monostate&, std::stop_token) { return read_folder(folder); };
  // Visits do not overlap, so the text can be appended to without a lock even when the limit is 4.
  auto visit = [&](const std::string& folder, std::monostate&, DiskListing&& listing,
                   vfs::walk::WalkQueue<std::monostate>& queue) -> Result<void> {
    if (!listing) {
      out += label + "\t" + entry_line('X', 0, folder) + "\n";
      return {};
    }
    for (const auto& e : *listing) {
      out += label + "\t" + entry_line(e.type, e.size, e.path) + "\n";
      // Only real folders are queued. Links have type 'l', which keeps the walk out of the loop
      // that link_up would make.
      if (e.type == 'd') queue.push(e.path, {});
    }
    return {};
  };
  std::vector<std::pair<std::string, std::monostate>> starts{{root, {}}};
  auto end = vfs::walk::walk_directories(std::move(starts), limit, list, visit);
  // The extra line has no counterpart in find's output, so it makes the comparison in the parent
  // fail.
  if (!end || *end != vfs::walk::WalkEnd::complete) out += label + "\tEND-NOT-COMPLETE\n";
  return out;
}

std::string measure_line(const std::string& root) {
  auto list = [](const std::string& folder, std::stop_token) -> vfs::walk::SizeListing {
    // An unreadable folder passes its error on from here, and measure_tree() then reports a
    // partial result.
    auto entries = TRY(read_folder(folder));
    std::vector<Result<vfs::walk::SizeEntry>> items;
    for (const auto& e : entries)
      items.emplace_back(e.type == 'd' ? vfs::walk::SizeEntry::dir(e.path) : vfs::walk::SizeEntry::file(e.size));
    return items;
  };
  std::stop_source never;
  auto t = vfs::walk::measure_tree(root, list, never.get_token());
  return "M\t" + std::to_string(t.bytes) + "\t" + std::to_string(t.files) + "\t" + std::to_string(t.dirs) + "\t" +
         (t.partial ? "partial" : "whole") + "\n";
}

// write() may take only part of the text, so the loop goes on from where it stopped, and an
// interrupted call is repeated. Any other failure ends the process with status 3, which
// child_lines() reports when it happens in the child.
void write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);
    at += static_cast<std::size_t>(n);
  }
}

// In the child: walk, print, leave before any test starts.
const bool kRanAsWalkChild = [] {
  const char* root = std::getenv(kChildVar);
  if (!root) return false;
  std::string out = walk_lines(root, 1, "W1") + walk_lines(root, 4, "W4") + measure_line(root);
  write_all(1, out);
  ::_exit(0);
}();

void make_file(const std::string& path, std::size_t size) {
  // The umask may remove bits from the mode given here, so the chmod after writing sets it
  // exactly.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string data(size, 'x');
  write_all(fd, data);
  ::close(fd);
  ::chmod(path.c_str(), 0644);
}

void make_dir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ::chmod(path.c_str(), mode);
}

// Reads until the other side has closed its end, or until an error; either way it returns what
// arrived.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DiskTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X characters, so it needs this modifiable string.
    // It creates the folder for its owner only, and the chmod below lets the unprivileged user in.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovrel-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    const std::string r = root_;
    make_dir(r + "/a");
    make_file(r + "/a/file1", 100);
    make_dir(r + "/a/b");
    make_file(r + "/a/b/.hidden_in_b", 3);
    make_dir(r + "/a/b/c");
    make_file(r + "/a/b/c/deep.txt", 7);
    ASSERT_EQ(::symlink("../../..", (r + "/a/b/c/link_up").c_str()), 0);  // a loop if it were followed
    make_dir(r + "/.hidden_dir");
    make_file(r + "/.hidden_dir/.inner", 1);
    make_dir(r + "/.hidden_dir/sub");
    make_file(r + "/.dotfile", 5);
    make_dir(r + "/empty");
    make_file(r + "/name with spaces \xC3\xBCn\xC3\xAF", 9);
    ASSERT_EQ(::symlink("a/file1", (r + "/link_to_file").c_str()), 0);
    ASSERT_EQ(::symlink("a", (r + "/link_to_dir").c_str()), 0);
    ASSERT_EQ(::symlink("does/not/exist", (r + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((r + "/fifo").c_str(), 0644), 0);
    ::chmod((r + "/fifo").c_str(), 0644);
    // The contents are made before the mode drops to 0000, since afterwards an ordinary user could
    // no longer add them.
    make_dir(r + "/locked");
    make_file(r + "/locked/secret", 11);
    make_dir(r + "/locked/inner_dir");
    ::chmod((r + "/locked").c_str(), 0000);
  }
  void TearDown() override {
    // An empty root means that SetUp() got no folder, so there is nothing to remove.
    if (root_.empty()) return;
    ::chmod((root_ + "/locked").c_str(), 0755);
    // The locked folder has just been opened again, because an ordinary user could not empty it
    // otherwise. The error code keeps remove_all() from throwing.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Root passes over the permission bits, so both find and the walk have to give up that identity
  // first.
  static bool privileged() { return ::geteuid() == 0; }

  // find's view of the tree, as the same unprivileged user: "<type>\t<size>\t<path>" per entry.
  std::vector<std::string> find_lines() {
    // Moving to "/" gives find a working directory that the unprivileged user can return to.
    std::string cmd = "cd / && ";
    if (privileged()) cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The doubled backslashes leave \t and \n for find to interpret. Its complaints about the
    // locked folder are dropped.
    cmd += "find '" + root_ + "' -printf '%y\\t%s\\t%p\\n' 2>/dev/null";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return {};
    std::string out = read_fd(::fileno(f));
    ::pclose(f);
    return split_lines(out);
  }

  // Runs this executable again as the unprivileged user, in walk-child mode, and answers what it printed.
  std::string child_lines() {
    // Opened before the fork and while still privileged, as the unprivileged user might not be
    // able to reach the executable by its path.
    int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (exe < 0) return "cannot open /proc/self/exe";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildVar) + "=" + root_);
    // The pointers are collected only when env_text is complete, because adding a string could
    // move the others and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = "test_vfs";
    char* argv[] = {arg0.data(), nullptr};
    const bool drop = privileged();

    int fds[2];
    // Both ends close by themselves when the child executes. The copy that dup2() makes as
    // descriptor 1 does not inherit that flag and stays open as its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      if (::dup2(fds[1], 1) < 0) ::_exit(10);
      if (drop) {
        gid_t gid = kNobody;
        // The groups go first and the user last: once the user id is given up, the process may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0) ::_exit(11);
        if (::setresgid(gid, gid, gid) != 0) ::_exit(12);
        if (::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(13);
      }
      ::fexecve(exe, argv, envp.data());
      ::_exit(14);
    }
    ::close(fds[1]);
    ::close(exe);
    // The parent has closed its own writing end by now, or this read would never see the end. It
    // comes before waitpid(), because a child with more output than the pipe holds could not exit
    // until someone reads it.
    std::string out = read_fd(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit codes 10 to 14 name the step that failed, though the status printed is the raw one,
    // so code 11 appears as 2816. The text has no tab in its first line, and the test stops there
    // and prints it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "child failed with status " + std::to_string(status) + "\n" + out;
    return out;
  }

  std::string root_;
};

}  // namespace

TEST_F(DiskTree, WalkVisitsExactlyWhatFindVisits) {
  ASSERT_FALSE(kRanAsWalkChild);
  auto found = find_lines();
  ASSERT_FALSE(found.empty()) << "find printed nothing";

  // find lists the root itself; the walk lists what is inside it.
  std::set<std::string> want;
  std::uint64_t bytes = 0, files = 0, dirs = 0;
  for (const auto& line : found) {
    // In "f\t100\t/x" the tabs stand at 1 and 5, so the size is the three characters from position
    // 2 and the path is all that follows 5.
    auto first_tab = line.find('\t');
    auto second_tab = line.find('\t', first_tab + 1);
    std::string path = line.substr(second_tab + 1);
    if (path == root_) continue;
    want.insert(line);
    if (line[0] == 'd') {
      ++dirs;
    } else {
      // Links and the fifo count as files with their own sizes, just as measure_line() counts
      // them.
      ++files;
      bytes += std::stoull(line.substr(first_tab + 1, second_tab - first_tab - 1));
    }
  }
  // The tree has what the walk must cope with: links, a fifo, hidden entries, and nothing of the locked
  // folder's contents.
  auto has = [&](char type, const std::string& rel) {
    for (const auto& l : want)
      if (l[0] == type && l.ends_with("\t" + root_ + rel)) return true;
    return false;
  };
  EXPECT_TRUE(has('l', "/link_to_dir") && has('l', "/dangling") && has('p', "/fifo"));
  EXPECT_TRUE(has('d', "/.hidden_dir") && has('f', "/.hidden_dir/.inner") && has('f', "/a/b/c/deep.txt"));
  EXPECT_TRUE(has('d', "/locked"));
  // Finding this line would mean that find ran with more rights than intended, and the comparison
  // would then prove nothing.
  EXPECT_FALSE(want.contains("f\t11\t" + root_ + "/locked/secret")) << "find read the locked folder";

  auto output = child_lines();
  std::map<std::string, std::set<std::string>> walked;
  std::map<std::string, std::set<std::string>> unreadable;
  std::string measured;
  for (const auto& line : split_lines(output)) {
    if (line.starts_with("M\t")) {
      measured = line;
      continue;
    }
    // "W1\tf\t100\t/x" gives the label "W1" and the rest "f\t100\t/x", which has the form of
    // find's own lines.
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << output;
    std::string label = line.substr(0, tab), rest = line.substr(tab + 1);
    if (rest.starts_with("X\t"))
      unreadable[label].insert(rest.substr(rest.rfind('\t') + 1));
    else
      walked[label].insert(rest);
  }
  for (const char* label : {"W1", "W4"}) {
    // The locked folder is in both sets, since its parent lists it; only its contents are out of
    // reach.
    EXPECT_EQ(walked[label], want) << label << "\n" << output;
    EXPECT_EQ(unreadable[label], std::set<std::string>{root_ + "/locked"}) << label;
  }
  // The totals come from find's lines. The result has to be partial because one folder could not
  // be listed.
  EXPECT_EQ(measured,
            "M\t" + std::to_string(bytes) + "\t" + std::to_string(files) + "\t" + std::to_string(dirs) + "\tpartial");
}
