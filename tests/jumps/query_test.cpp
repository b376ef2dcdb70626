// The jump list's query: matching with typing errors and highlight ranges, the ranking by tier, match
// and recent rank, pruning of vanished folders, and visits recorded by two processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "jumps/jumps.hpp"
#include "jumps/matching.hpp"

using namespace tovrel;
using namespace tovrel::jumps;
namespace fs = std::filesystem;

namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct MatchCase {
  std::string path;
  std::string query;
  bool found;
  std::uint32_t distance;
  Ranges ranges;
};

TEST(JumpMatching, KeywordsMatchExactlyOrWithFewTypingErrors) {
  const std::vector<MatchCase> cases = {
      {"/home/a/docs", "Docs", true, 0, {{8, 12}}},
      {"/home/a/docs", "dcos", true, 1, {{8, 12}}},     // two neighbours swapped
      {"/home/a/docs", "doc ocs", true, 0, {{8, 12}}},  // overlapping keywords merge
      {"/home/a/docs", "home docs", true, 0, {{1, 5}, {8, 12}}},
      {"/home/a/docs", "dx", false, 0, {}},                // under 3 characters: exact only
      {"/srv/projects/x", "projcts", true, 1, {{5, 13}}},  // 7 characters: up to two errors
      {"/srv/projects/x", "prjectz", true, 2, {{5, 13}}},
      {"/srv/projects/x", "prjcts", false, 0, {}},         // 6 characters: only one error
      {"/srv/projects/x", "pxjxcxs", false, 0, {}},        // three errors in seven
      {"/srv/projects/x", "projects zzz", false, 0, {}},   // every keyword must be found
      {"/m/\U0001F600/docs", "docs", true, 0, {{6, 10}}},  // above U+FFFF counts two code units
      {"/m/ΣΟΦΙΑ", "σοφια", true, 0, {{3, 8}}},
      {"C:\\Users\\Me", "users/me", true, 0, {{3, 11}}},  // drive form: backslashes match slashes
  };
  for (const auto& c : cases) {
    auto found = matching::match_path(c.path, matching::keywords(c.query));
    ASSERT_EQ(found.has_value(), c.found) << c.path << " / " << c.query;
    if (!found) continue;
    EXPECT_EQ(found->distance, c.distance) << c.path << " / " << c.query;
    EXPECT_EQ(found->ranges, c.ranges) << c.path << " / " << c.query;
  }
  // A blank query has no keywords; a final capital sigma lowers to the final form.
  EXPECT_TRUE(matching::keywords(" \t\u3000 ").empty());
  EXPECT_EQ(matching::keywords("ΟΔΟΣ"), std::vector<std::string>{"οδος"});
}

class JumpQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "JumpQuery-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string folder(const std::string& name) {
    fs::create_directories(dir / name);
    return "local://" + (dir / name).string();
  }
  fs::path dir;
};

TEST_F(JumpQuery, RanksByTierThenDistanceThenRecentRankAndPrunesVanishedFolders) {
  const std::uint64_t now = 2'000'000'000;
  const std::uint64_t day = 86400;
  const std::string gone_old = "local://" + (dir / "gone-proj-old").string();
  const std::string gone_recent = "local://" + (dir / "gone-proj-new").string();
  List list = {
      {folder("proj-beta"), 30.0, now - 10 * day},  // 30 × 0.25 = 7.5
      {folder("proj-alpha"), 10.0, now - 100},      // 10 × 4 = 40
      {"ssh://host/srv/proj", 1.0, now},            // another server: last tier
      {folder("porj-swapped"), 100.0, now},         // one typing error: after every exact match
      {folder("proj-gamma"), 5.0, now - 7200},      // 5 × 2 = 10
      {gone_old, 50.0, now - 100 * day},            // vanished, 100 days: leaves the list
      {gone_recent, 50.0, now - 10 * day},          // vanished, 10 days: stays, not answered
      {folder("unrelated"), 99.0, now},             // no match: stays, not answered
      {folder("proj-tie-1"), 1.0, now - 8 * day},   // 0.25, equal to the next: list order
      {folder("proj-tie-2"), 1.0, now - 9 * day},
  };
  auto result = run_query(list, matching::keywords("proj"), std::nullopt, 20, now);
  std::vector<std::string> order;
  for (const auto& [path, ranges] : result.answers) order.push_back(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(order, (std::vector<std::string>{"proj-alpha", "proj-gamma", "proj-beta", "proj-tie-1", "proj-tie-2",
                                             "porj-swapped", "proj"}));
  EXPECT_TRUE(result.pruned);
  EXPECT_EQ(result.list.size(), list.size() - 1);
  for (const auto& e : result.list) EXPECT_NE(e.path, gone_old);

  // Near the SSH host its folders come first; near a local folder the remote ones share the last tier.
  auto near = run_query(list, matching::keywords("proj"), std::string("host"), 20, now);
  EXPECT_EQ(near.answers.front().first, "ssh://host/srv/proj");
  // At most `limit` per tier.
  auto two = run_query(list, matching::keywords("proj"), std::nullopt, 2, now);
  EXPECT_EQ(two.answers.size(), 3u);  // two local, one remote
  // A blank query answers every available folder, by score within each tier.
  auto all = run_query(list, {}, std::nullopt, 20, now);
  EXPECT_EQ(all.answers.size(), 8u);
  EXPECT_EQ(all.answers.front().first.substr(all.answers.front().first.rfind('/') + 1), "porj-swapped");
}

TEST_F(JumpQuery, QueryRewritesTheFileOnlyWhenItPruned) {
  const fs::path file = dir / "config" / "jumps.json";
  fs::create_directories(file.parent_path());
  const std::string gone = "local://" + (dir / "gone").string();
  ASSERT_TRUE(save(file, {{folder("kept"), 1.0, 1}, {gone, 1.0, 1}}));
  Jumps store(file);
  auto found = store.query(matching::keywords("kept"), std::nullopt, 20);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(load(file)->size(), 2u);  // "gone" did not match: untouched
  ASSERT_TRUE(store.query({}, std::nullopt, 20));
  EXPECT_EQ(load(file)->size(), 1u);
}

TEST_F(JumpQuery, VisitsOfTwoProcessesAreAllKept) {
  const fs::path file = dir / "jumps.json";
  constexpr int kVisits = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process has its own store over the one file, as two windows do.
      Jumps store(file);
      for (int i = 0; i < kVisits; ++i)
        if (!store.add("local:///p" + std::to_string(p) + "/v" + std::to_string(i))) std::_Exit(1);
      std::_Exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto list = load(file);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u * kVisits);
}

}  // namespace
