// Batch rename planning on real folders (through LocalFS), with a wrapping back end that can answer other
// capabilities or behave like a case-insensitive file system. Planning never touches the folder, which
// `find` confirms after each case.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batch/ids.hpp"
#include "batch/plan.hpp"
#include "local/local_fs.hpp"
#include "support/shell.hpp"
#include "support/wrapped_fs.hpp"

using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Gives batch::plan a list of entries with one proposed name each and checks what comes back: a
// refusal of the whole plan, or one row per entry with its target and perhaps a problem. The
// fixture makes a temporary folder and reaches it through a WrappedFs around LocalFS. A test first
// creates its files, then sets any special behaviour on the wrapper, then has metas() look the
// entries up and plans with them. The last tests need no files: they cover the numbering of ids,
// the store of kept plans and the JSON form.
constexpr const char* kNone = "";  // a row without a problem

class Planning : public ::testing::Test {
 protected:
  Planning() : fs(std::make_shared<tovrel::testing::WrappedFs>(std::make_shared<local::LocalFS>())) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // root is copied from it afterwards.
    char tmpl[] = "/tmp/tovrel-plan-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
  }
  // The result of rm is ignored: a folder that cannot be removed does not fail the test.
  ~Planning() override { [[maybe_unused]] int rc = std::system(("rm -rf " + tovrel::testing::quoted(root)).c_str()); }

  std::string at(const std::string& name) const { return root + "/" + name; }
  // The file holds its own name as content. Its parent folder must exist already, as an ofstream
  // does not create it.
  void touch(const std::string& name) { std::ofstream(at(name)) << name; }

  // The entries as a listing would give them.
  std::vector<vfs::FileMeta> metas(const std::vector<std::string>& names) {
    std::vector<vfs::FileMeta> out;
    // Each name must already exist below the root, since the result is dereferenced straight away.
    for (const auto& n : names) out.push_back(*fs->meta(at(n), {}));
    return out;
  }

  // Every entry below the root as `find` lists it, sorted.
  std::string found() const {
    // Changing into the root gives relative paths, and sorting makes two results comparable
    // whatever order find visits the folder in.
    return tovrel::testing::capture("cd " + tovrel::testing::quoted(root) + " && find . -mindepth 1 | sort");
  }

  std::string root;
  std::shared_ptr<tovrel::testing::WrappedFs> fs;
};

// Keeps the order of the rows, so a problem reported on the wrong row fails the match.
std::vector<std::string> errors_of(const std::vector<batch::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.error.value_or(kNone));
  return out;
}

}  // namespace

TEST_F(Planning, EachRowGetsTheFirstProblemOfItsNameOrItsTarget) {
  for (const char* n : {"x", "y", "z", "other"}) touch(n);
  const std::string before = found();
  const std::string slash = "Names cannot contain “/”";
  // errors and targets run parallel to entries. Where the join refuses a name (nothing at all,
  // "..", "a/b") the row's target falls back to the entry's own path, while two spaces are a
  // problem yet still give a target. A swap passes because the holder of each wanted name is
  // selected and moves away itself; "other" is refused when it is not among the entries.
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::vector<std::string> new_names;
    std::vector<std::string> errors;
    std::vector<std::string> targets;  // relative to the root; empty to skip
  } cases[] = {
      {"a plain new name", {"x"}, {"fresh"}, {kNone}, {"fresh"}},
      {"an unchanged name targets the entry itself", {"x"}, {"x"}, {kNone}, {"x"}},
      {"kept exactly as given, not trimmed", {"x"}, {" fresh "}, {kNone}, {" fresh "}},
      {"white space only", {"x"}, {"  "}, {"The name is empty"}, {"  "}},
      {"Unicode white space only", {"x"}, {"\u3000\u00a0"}, {"The name is empty"}, {}},
      {"nothing at all, which the join refuses too", {"x"}, {""}, {"The name is empty"}, {"x"}},
      {"refused by the join only", {"x"}, {".."}, {"This is not a valid name"}, {"x"}},
      {"256 bytes", {"x"}, {std::string(256, 'a')}, {"The name is longer than 255 bytes"}, {}},
      {"255 bytes pass", {"x"}, {std::string(255, 'a')}, {kNone}, {std::string(255, 'a')}},
      {"a slash, which the join refuses too", {"x"}, {"a/b"}, {slash}, {"x"}},
      {"names that differ only in case",
       {"x", "y"},
       {"Report", "report"},
       {"Another item gets this name", "Another item gets this name"},
       {"Report", "report"}},
      {"the second claimant of a name that an unselected entry holds",
       {"x", "y"},
       {"other", "other"},
       {"An item with this name already exists", "Another item gets this name"},
       {}},
      {"the name of an unselected entry", {"x"}, {"other"}, {"An item with this name already exists"}, {}},
      {"a swap", {"x", "y"}, {"y", "x"}, {kNone, kNone}, {"y", "x"}},
      {"a rotation with one entry kept",
       {"x", "y", "z", "other"},
       {"y", "z", "x", "other"},
       {kNone, kNone, kNone, kNone},
       {"y", "z", "x", "other"}},
  };
  // The cases share the same four files, so each relies on the plans before it having moved
  // nothing.
  for (const auto& c : cases) {
    auto rows = batch::plan(*fs, metas(c.entries), c.new_names);
    // A refused plan has no rows to look at, so the test stops here instead of going on to the
    // checks below.
    ASSERT_TRUE(rows.has_value()) << c.what << ": " << rows.error().message;
    EXPECT_THAT(errors_of(*rows), ElementsAreArray(c.errors)) << c.what;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      EXPECT_EQ((*rows)[i].file.path, at(c.entries[i])) << c.what;
      EXPECT_EQ((*rows)[i].new_name, c.new_names[i]) << c.what;
      if (!c.targets.empty()) {
        EXPECT_EQ((*rows)[i].target, at(c.targets[i])) << c.what;
      }
    }
  }
  EXPECT_EQ(found(), before);
}

TEST_F(Planning, TheWholePlanIsRefusedForItsSizeCountsRootsAndNesting) {
  touch("x");
  ::mkdir(at("d").c_str(), 0755);
  touch("d/inner");
  ::mkdir(at("d/e").c_str(), 0755);
  touch("d/e/deep");
  const auto x = metas({"x"});
  // Made by hand from x with just the path changed, as the fixture's folder holds no root to look
  // up.
  vfs::FileMeta slash_root = x.front();
  slash_root.path = "/";
  // Some cases break two rules and so fix the order of the checks. Three entries with two names
  // include d and d/inner, yet the count is reported, not the nesting; x lies below "/", yet the
  // root is reported. In the nesting cases the pair is split by x or listed child first, so
  // neither adjacency nor order may matter.
  struct Case {
    const char* what;
    std::vector<vfs::FileMeta> entries;
    std::vector<std::string> new_names;
    std::string message;
  } cases[] = {
      {"5,001 entries", std::vector<vfs::FileMeta>(5001, x.front()), std::vector<std::string>(5001, "n"),
       "Batch rename handles at most 5,000 items at a time"},
      {"more entries than names", metas({"x", "d", "d/inner"}), {"a", "b"}, "Each selected item needs one new name"},
      {"more names than entries", x, {"a", "b"}, "Each selected item needs one new name"},
      {"a root", {x.front(), slash_root}, {"a", "b"}, "Cannot rename a root"},
      {"a folder and its file",
       metas({"d", "x", "d/inner"}),
       {"d2", "x2", "i2"},
       "Select either a folder or its descendants for batch rename"},
      {"a file deep below a selected folder, listed first",
       metas({"d/e/deep", "d"}),
       {"p", "q"},
       "Select either a folder or its descendants for batch rename"},
  };
  for (const auto& c : cases) {
    auto rows = batch::plan(*fs, c.entries, c.new_names);
    ASSERT_FALSE(rows.has_value()) << c.what;
    EXPECT_EQ(rows.error().message, c.message) << c.what;
  }

  // Siblings inside one folder are not nested.
  auto siblings = batch::plan(*fs, metas({"d/inner", "d/e"}), {"i2", "e2"});
  ASSERT_TRUE(siblings.has_value()) << siblings.error().message;
  EXPECT_THAT(errors_of(*siblings), ElementsAre(kNone, kNone));
}

TEST_F(Planning, FiveThousandEntriesArePlanned) {
  // 5,000 is the largest size accepted; the test above has 5,001 refused.
  ASSERT_EQ(std::system(("cd " + tovrel::testing::quoted(root) + " && seq 1 5000 | xargs touch").c_str()), 0);
  std::vector<vfs::FileMeta> entries;
  std::vector<std::string> names;
  // The records are filled in without asking the disk and carry just a name and a path. The names
  // form a chain, 1 to 2, 2 to 3 and up to 5000 to "free", so each target but the last is held by
  // another selected entry.
  for (int i = 1; i <= 5000; ++i) {
    vfs::FileMeta m;
    m.name = std::to_string(i);
    m.path = at(m.name);
    entries.push_back(std::move(m));
    // Each takes the name of the next one; the last takes a free name.
    names.push_back(i == 5000 ? "free" : std::to_string(i + 1));
  }
  auto rows = batch::plan(*fs, entries, names);
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 5000u);
  // ASSERT ends the test at the first bad row, where EXPECT could print thousands of failures.
  for (const auto& r : *rows) ASSERT_FALSE(r.error.has_value()) << r.file.path << ": " << *r.error;
  EXPECT_EQ(rows->back().target, at("free"));
}

TEST_F(Planning, AReadOnlyLocationOverridesEveryOtherProblem) {
  for (const char* n : {"x", "y", "other"}) touch(n);
  fs->capabilities_of = [](const std::string&) {
    vfs::Capabilities c;
    c.write = false;
    return c;
  };
  // "a/b" has a problem of its own and "fine" has none, yet both rows must carry the same
  // read-only message.
  auto rows = batch::plan(*fs, metas({"x", "y", "other"}), {"fine", "a/b", "x"});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_THAT(errors_of(*rows),
              ElementsAre("This location is read-only", "This location is read-only", "This location is read-only"));
}

TEST_F(Planning, OnACaseInsensitiveDiskOnlyAnExactNameTakesATarget) {
  // Keep.txt has a capital so that the later target keep.txt meets it only when case is ignored.
  for (const char* n : {"a.txt", "b.txt", "c.txt", "Keep.txt"}) touch(n);
  fs->case_insensitive = true;
  // a.txt and b.txt change only case: the disk finds each under its new name, but the folder lists no
  // entry named so exactly. c.txt onto keep.txt meets an unselected entry.
  auto rows = batch::plan(*fs, metas({"a.txt", "b.txt", "c.txt"}), {"A.txt", "B.TXT", "keep.txt"});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_THAT(errors_of(*rows), ElementsAre(kNone, kNone, "An item with this name already exists"));
  // The folder was listed once for both case-only renames.
  EXPECT_EQ(fs->listings, 1);
}

TEST_F(Planning, PlanIdsShareTheCounterOfTemporaryNames) {
  // Drawing a number first makes the test independent of how many were used before. If it draws 7,
  // the plan id ends in 8 and the temporary name in 9, so the two calls below must stay in this
  // order.
  auto n = batch::draw_number();
  EXPECT_EQ(batch::plan_id(), "rename-" + std::to_string(::getpid()) + "-" + std::to_string(n + 1));
  EXPECT_EQ(batch::temporary_name(), ".tovrel-rename-" + std::to_string(::getpid()) + "-" + std::to_string(n + 2));
}

TEST(KeptPlans, StoringOneWhenTwentyAreKeptDiscardsThemAll) {
  batch::Plans plans;
  for (int i = 1; i <= 20; ++i) batch::keep(plans, {"p" + std::to_string(i), {}});
  EXPECT_EQ(plans.size(), 20u);
  // The twenty-first plan does not push out just the oldest: p1 to p20 all go and p21 remains
  // alone, so an id handed out earlier may no longer be found.
  batch::keep(plans, {"p21", {}});
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans.contains("p21"));
}

TEST(PlanJson, KeysFollowTheRecordAndAMissingErrorIsNull) {
  vfs::FileMeta file;
  file.name = "a";
  file.path = "/f/a";
  batch::Plan plan{"rename-1-2", {{file, "b", "/f/b", std::nullopt}, {file, "", "/f/a", "The name is empty"}}};
  Json j = batch::to_json(plan);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "rows"));
  keys.clear();
  // This order is not alphabetical, so a JSON type that sorts its keys would fail here, though
  // "id" and "rows" above would still pass.
  for (const auto& [k, v] : j["rows"][0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("file", "new_name", "target", "error"));
  EXPECT_EQ(j["rows"][0]["file"], vfs::to_json(file));
  // Indexing a non-const JSON object inserts null for an absent key, so it is the key list above
  // that proves "error" is written out.
  EXPECT_EQ(j["rows"][0]["error"], nullptr);
  EXPECT_EQ(j["rows"][1]["error"], "The name is empty");
  EXPECT_EQ(j["rows"][1]["target"], "/f/a");
}
