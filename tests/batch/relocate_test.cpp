// Two-phase relocation on real folders (through LocalFS), with a wrapping back end that refuses chosen
// renames or behaves like a case-insensitive file system. The folders are cross-checked with `find`.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/ids.hpp"
#include "batch/relocate.hpp"
#include "local/local_fs.hpp"
#include "support/wrapped_fs.hpp"

using namespace tovrel;
using batch::Move;
using batch::Placement;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

namespace {

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/tovrel-batch-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~Folder() { [[maybe_unused]] int rc = std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void write(const std::string& path, const std::string& data) { std::ofstream(path) << data; }

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below `root` ("name=content" for files, "name/" for folders), as `find` lists them, sorted.
std::vector<std::string> listing(const std::string& root) {
  std::string cmd = "cd '" + root + "' && find . -mindepth 1 -printf '%P %y\\n'";
  FILE* f = ::popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  char line[4096];
  while (f && std::fgets(line, sizeof line, f)) {
    std::string l(line);
    l.pop_back();
    auto space = l.rfind(' ');
    std::string name = l.substr(0, space);
    out.push_back(l.substr(space + 1) == "d" ? name + "/" : name + "=" + read(root + "/" + name));
  }
  if (f) ::pclose(f);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> currents(const batch::Relocation& r) {
  std::vector<std::string> out;
  for (const auto& p : r.paths) out.push_back(p.current);
  return out;
}

class Relocate : public ::testing::Test {
 protected:
  Relocate() : fs(std::make_shared<tovrel::testing::WrappedFs>(std::make_shared<local::LocalFS>())) {}
  std::string at(const std::string& name) const { return dir / name; }

  Folder dir;
  std::shared_ptr<tovrel::testing::WrappedFs> fs;
};

// The name pattern of a temporary: ".tovrel-rename-<pid>-<n>".
std::string temporary_pattern() { return ".*/\\.tovrel-rename-" + std::to_string(::getpid()) + "-[0-9]+"; }

}  // namespace

TEST(BatchIds, DrawsIncreasingNumbersAndHiddenTemporaryNames) {
  auto first = batch::draw_number();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(batch::draw_number(), first + 1);
  EXPECT_EQ(batch::temporary_name(), ".tovrel-rename-" + std::to_string(::getpid()) + "-" + std::to_string(first + 2));
}

TEST_F(Relocate, SwapsAndRotatesNamesThroughTemporaryNames) {
  write(at("a"), "A");
  write(at("b"), "B");
  ::mkdir(at("c").c_str(), 0755);
  write(at("c/inner"), "I");
  write(at("x"), "X");
  write(at("y"), "Y");

  // A swap: both go away first, then both onto their targets.
  auto swap = batch::relocate(*fs, {{at("a"), at("b")}, {at("b"), at("a")}});
  EXPECT_TRUE(swap.errors.empty()) << swap.errors.front();
  EXPECT_THAT(swap.paths, ElementsAre(Placement{at("a"), at("b")}, Placement{at("b"), at("a")}));
  EXPECT_EQ(fs->renames, 4);
  EXPECT_THAT(listing(dir.root()), ElementsAre("a=B", "b=A", "c/", "c/inner=I", "x=X", "y=Y"));

  // A rotation of three, a folder among them; a move onto itself is left alone.
  fs->renames = 0;
  auto rotation =
      batch::relocate(*fs, {{at("a"), at("b")}, {at("b"), at("c")}, {at("c"), at("a")}, {at("x"), at("x")}});
  EXPECT_TRUE(rotation.errors.empty());
  EXPECT_THAT(currents(rotation), ElementsAre(at("b"), at("c"), at("a"), at("x")));
  EXPECT_EQ(fs->renames, 6);
  for (const auto& r : fs->renamed()) EXPECT_THAT(r, ::testing::Not(::testing::HasSubstr(at("x")))) << r;
  EXPECT_THAT(listing(dir.root()), ElementsAre("a/", "a/inner=I", "b=B", "c=A", "x=X", "y=Y"));

  // Moves into another folder work the same way; the temporary stays in the entry's own folder.
  auto before = fs->renamed().size();
  auto moved = batch::relocate(*fs, {{at("y"), at("a/y2")}});
  EXPECT_TRUE(moved.errors.empty());
  auto steps = fs->renamed();
  ASSERT_EQ(steps.size(), before + 2);
  EXPECT_THAT(steps.back(), MatchesRegex(temporary_pattern() + " -> " + at("a/y2")));
  EXPECT_EQ(steps.back().substr(0, dir.root().size() + 16), dir.root() + "/.tovrel-rename-");
  EXPECT_THAT(listing(dir.root()), ElementsAre("a/", "a/inner=I", "a/y2=Y", "b=B", "c=A", "x=X"));
}

TEST_F(Relocate, RefusesTakenOrTwiceClaimedTargetsBeforeRenamingAnything) {
  write(at("a"), "A");
  write(at("b"), "B");
  write(at("other"), "O");
  struct Case {
    const char* what;
    std::vector<Move> moves;
    std::string target;
  } cases[] = {
      {"same target twice", {{at("a"), at("n")}, {at("b"), at("n")}}, at("n")},
      {"target held by an entry outside the batch", {{at("a"), at("z")}, {at("b"), at("other")}}, at("other")},
      {"target held by an entry that stays", {{at("b"), at("b")}, {at("a"), at("b")}}, at("b")},
  };
  for (const auto& c : cases) {
    auto r = batch::relocate(*fs, c.moves);
    EXPECT_THAT(r.errors, ElementsAre("Rename target is occupied: " + c.target)) << c.what;
    for (const auto& p : r.paths) EXPECT_EQ(p.current, p.start) << c.what;
  }
  EXPECT_EQ(fs->renames, 0);
  EXPECT_THAT(listing(dir.root()), ElementsAre("a=A", "b=B", "other=O"));
}

TEST_F(Relocate, AFailureInPhaseTwoPutsEveryEntryBackOnItsStartingName) {
  std::vector<Move> moves;
  for (int i = 1; i <= 5; ++i) {
    write(at("f" + std::to_string(i)), std::to_string(i));
    moves.push_back({at("f" + std::to_string(i)), at("g" + std::to_string(i))});
  }
  // Renames 1 to 5 are phase one; the eighth is the third rename of phase two.
  fs->refuse_rename = [](const std::string&, const std::string&, int n) -> std::optional<Error> {
    if (n == 8) return Error("disk said no");
    return std::nullopt;
  };
  auto r = batch::relocate(*fs, moves);
  EXPECT_THAT(r.errors, ElementsAre("disk said no"));
  for (const auto& p : r.paths) EXPECT_EQ(p.current, p.start);
  // 5 away, 2 onto targets, the refused one, 2 back to temporaries, 5 back to the starting names.
  EXPECT_EQ(fs->renames, 15);
  auto steps = fs->renamed();
  ASSERT_EQ(steps.size(), 14u);
  EXPECT_THAT(steps[7], MatchesRegex(at("g1") + " -> " + temporary_pattern()));
  EXPECT_THAT(steps[8], MatchesRegex(at("g2") + " -> " + temporary_pattern()));
  EXPECT_THAT(listing(dir.root()), ElementsAre("f1=1", "f2=2", "f3=3", "f4=4", "f5=5"));
}

TEST_F(Relocate, RollBackFailuresLeaveTheEntryWhereItIsAndNameIt) {
  write(at("a"), "A");
  write(at("b"), "B");
  write(at("c"), "C");
  // Phase one 1-3; phase two: a onto its target (4), b refused (5). Roll-back, first pass: a back to its
  // temporary name is refused (6). Second pass: a from its target home (7), b home is refused (8),
  // c home (9).
  fs->refuse_rename = [](const std::string&, const std::string&, int n) -> std::optional<Error> {
    if (n == 5) return Error("first failure");
    if (n == 6) return Error("cannot go back");
    if (n == 8) return Error("still stuck");
    return std::nullopt;
  };
  auto r = batch::relocate(*fs, {{at("a"), at("a2")}, {at("b"), at("b2")}, {at("c"), at("c2")}});
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0], "first failure");
  EXPECT_EQ(r.errors[1], "Rollback: cannot go back");
  EXPECT_THAT(r.errors[2], MatchesRegex("Recovery pending at " + temporary_pattern() + ": still stuck"));
  EXPECT_EQ(r.paths[0].current, at("a"));
  EXPECT_THAT(r.paths[1].current, MatchesRegex(temporary_pattern()));
  EXPECT_EQ(r.errors[2], "Recovery pending at " + r.paths[1].current + ": still stuck");
  EXPECT_EQ(r.paths[2].current, at("c"));
  EXPECT_EQ(read(r.paths[1].current), "B");
  EXPECT_EQ(listing(dir.root()).size(), 3u);
  EXPECT_EQ(read(at("a")), "A");
  EXPECT_EQ(read(at("c")), "C");
}

TEST_F(Relocate, ARootEntryIsRefusedBeforeAnythingMoves) {
  write(at("a"), "A");
  auto r = batch::relocate(*fs, {{at("a"), at("b")}, {"/", at("root")}});
  EXPECT_THAT(r.errors, ElementsAre("Cannot rename a root"));
  EXPECT_THAT(currents(r), ElementsAre(at("a"), "/"));
  EXPECT_EQ(fs->renames, 0);  // every temporary name is chosen before the first entry moves
  EXPECT_THAT(listing(dir.root()), ElementsAre("a=A"));
}

TEST_F(Relocate, APhaseOneFailureStopsThePhaseAndRestores) {
  write(at("a"), "A");
  write(at("b"), "B");
  write(at("c"), "C");
  fs->refuse_rename = [](const std::string&, const std::string&, int n) -> std::optional<Error> {
    if (n == 2) return Error("refused");
    return std::nullopt;
  };
  auto r = batch::relocate(*fs, {{at("a"), at("b")}, {at("b"), at("c")}, {at("c"), at("a")}});
  EXPECT_THAT(r.errors, ElementsAre("refused"));
  EXPECT_THAT(currents(r), ElementsAre(at("a"), at("b"), at("c")));
  EXPECT_EQ(fs->renames, 3);  // a away, b refused, a back; c was never touched
  EXPECT_THAT(listing(dir.root()), ElementsAre("a=A", "b=B", "c=C"));
}

TEST_F(Relocate, CaseOnlyRenameOnACaseInsensitiveFileSystem) {
  fs->case_insensitive = true;
  write(at("a.txt"), "a");
  auto r = batch::relocate(*fs, {{at("a.txt"), at("A.txt")}});
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(fs->listings, 1);  // the folder was listed once to find no entry named exactly A.txt
  EXPECT_EQ(fs->renames, 2);
  EXPECT_THAT(listing(dir.root()), ElementsAre("A.txt=a"));
}

TEST_F(Relocate, OccupiedFollowsTheMovingSetTheLetterCaseAndTheCache) {
  write(at("a.txt"), "a");
  write(at("B.txt"), "B");
  write(at("b.txt"), "b");
  write(at("outside"), "o");
  const batch::PathSet moving = {at("a.txt"), at("b.txt")};

  struct Case {
    const char* what;
    bool case_insensitive;
    std::string target;
    bool taken;
  } cases[] = {
      {"a moving entry leaves its place", false, at("a.txt"), false},
      {"nothing there", false, at("new"), false},
      {"an entry outside the batch", false, at("outside"), true},
      {"an entry outside the batch, case-insensitive", true, at("OUTSIDE"), true},
      {"a moving entry seen under another case, no exact name listed", true, at("A.TXT"), false},
      {"a moving entry seen under another case, exact name listed", true, at("B.txt"), true},
  };
  for (const auto& c : cases) {
    fs->case_insensitive = c.case_insensitive;
    batch::ListingCache cache;
    EXPECT_EQ(batch::occupied(*fs, c.target, moving, cache), c.taken) << c.what;
  }

  // One listing per folder for one cache.
  fs->case_insensitive = true;
  fs->listings = 0;
  batch::ListingCache cache;
  EXPECT_FALSE(batch::occupied(*fs, at("A.txt"), moving, cache));
  EXPECT_TRUE(batch::occupied(*fs, at("B.txt"), moving, cache));
  EXPECT_EQ(fs->listings, 1);
  ASSERT_TRUE(cache.contains(dir.root()));
  EXPECT_TRUE(cache.at(dir.root()).contains("B.txt"));

  // A folder that cannot be listed counts as taken.
  fs->refuse_listing = [](const std::string&) -> std::optional<Error> { return Error("cannot list"); };
  batch::ListingCache fresh;
  EXPECT_TRUE(batch::occupied(*fs, at("A.txt"), moving, fresh));
}

// Between the review of a batch and its first rename, the folder of its entries is swapped for a link to
// another folder holding entries of the same names. Given the listed records, the relocation renames
// nothing in that other folder and says the entry changed; the listed folder keeps its names too.
TEST_F(Relocate, AFolderSwappedForALinkAfterListingRenamesNothingThere) {
  for (const std::string& root : {at("box"), at("other")}) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    write(root + "/a.txt", root + " a");
    write(root + "/b.txt", root + " b");
  }
  auto listing_of_box = fs->list_dir(at("box"), {});
  ASSERT_TRUE(listing_of_box) << listing_of_box.error().message;
  std::vector<vfs::FileMeta> records(2);
  for (const auto& m : *listing_of_box) records[m.name == "a.txt" ? 0 : 1] = m;
  const std::vector<Move> moves = {{at("box/a.txt"), at("box/b.txt")}, {at("box/b.txt"), at("box/a.txt")}};
  fs->refuse_rename = [&](const std::string&, const std::string&, int number) -> std::optional<Error> {
    if (number == 1) {
      std::rename(at("box").c_str(), at("box.old").c_str());
      [[maybe_unused]] int rc = ::symlink(at("other").c_str(), at("box").c_str());
    }
    return std::nullopt;
  };

  auto r = batch::relocate(*fs, moves, {}, &records);
  EXPECT_THAT(r.errors,
              ElementsAre(at("box/a.txt") + " changed since its metadata was captured; leave it intact and review the "
                                            "change before retrying"));
  EXPECT_THAT(currents(r), ElementsAre(at("box/a.txt"), at("box/b.txt")));
  EXPECT_THAT(listing(at("other")), ElementsAre("a.txt=" + at("other") + " a", "b.txt=" + at("other") + " b"));
  EXPECT_THAT(listing(at("box.old")), ElementsAre("a.txt=" + at("box") + " a", "b.txt=" + at("box") + " b"));
}
