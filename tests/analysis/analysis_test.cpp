// Folder analysis through the dispatcher on real folders, cross-checked with du, jdupes, rsync and diff:
// the usage tree, the report and its duplicate groups, the comparison and the sync that applies it.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "analysis/compare.hpp"
#include "analysis/report.hpp"
#include "analysis/usage.hpp"
#include "core/json_text.hpp"
#include "support/headless.hpp"
#include "support/processors.hpp"
#include "support/shared_tree.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tovrel::testing::capture;
using tovrel::testing::expect_answer;
using tovrel::testing::lines;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

std::string run(const std::string& cmd) {
  int status = -1;
  auto out = capture(cmd, &status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out.substr(0, 2000);
  return out;
}

// The paths of a local location.
std::string plain(const std::string& location) {
  return location.starts_with("local://") ? location.substr(8) : location;
}

// Sets the modification time of `p` to `seconds` after the epoch.
void set_time(const fs::path& p, long seconds) { run("touch -h -d @" + std::to_string(seconds) + " " + quoted(p)); }

class Analysis : public tovrel::testing::HeadlessTest {
 protected:
  std::string tab() {
    if (tab_.empty()) tab_ = ok("init_state")["left_pane"]["tabs"][0]["id"];
    return tab_;
  }
  void show(const fs::path& dir) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab()}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json report(const fs::path& dir) {
    show(dir);
    return ok("folder_report", {{"paneId", "left"}, {"tabId", tab()}, {"opId", "report-" + std::to_string(++ops_)}});
  }
  Json usage(const fs::path& dir) {
    return ok("folder_usage",
              {{"path", local_uri(dir)}, {"opId", "usage-" + std::to_string(++ops_)}, {"onProgress", "ch"}});
  }
  Json compare(const fs::path& a, const fs::path& b, bool verify = false) {
    return ok("compare_folders", {{"source", local_uri(a)},
                                  {"destination", local_uri(b)},
                                  {"verify", verify},
                                  {"opId", "compare-" + std::to_string(++ops_)}});
  }
  commands::Reply apply(const std::string& id, Json selected) {
    return call("apply_comparison",
                {{"id", id}, {"selected", std::move(selected)}, {"opId", "sync-" + std::to_string(++ops_)}});
  }
  // The indices of the rows a user can sync: a source entry and a status that a copy settles.
  static Json changed_rows(const Json& comparison) {
    Json out = Json::array();
    for (std::size_t i = 0; i < comparison["rows"].size(); ++i) {
      const auto& row = comparison["rows"][i];
      std::string s = row["status"];
      if (!row["source"].is_null() && (s == "missing" || s == "different" || s == "type_conflict")) out.push_back(i);
    }
    return out;
  }
  static std::map<std::string, std::string> statuses(const Json& comparison) {
    std::map<std::string, std::string> out;
    for (const auto& row : comparison["rows"]) out[row["relative"]] = row["status"];
    return out;
  }

  std::string tab_;
  int ops_ = 0;
};

// ---- the usage tree and the report on a big generated tree -------------------------------------------

// 20 folders of 10 folders of 1,000 files: 200,000 files, one in ten with contents (so that the tree
// takes little disk), contents repeating so that there are duplicates of many sizes, and files of one
// size with different contents. Made once for every test process of the build.
fs::path big_tree() {
  std::vector<tovrel::testing::TreeFile> files;
  files.reserve(200'000);
  std::uint64_t n = 0;
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 10; ++b) {
      const std::string dir = "d" + std::to_string(a) + "/s" + std::to_string(b) + "/";
      for (int f = 0; f < 1000; ++f, ++n) {
        std::string data;
        if (n % 10 == 0) {
          const std::uint64_t v = (n * 7919) % 600;
          data.assign(1 + v * 5, static_cast<char>('a' + (v + (n % 3 == 0 ? 1 : 0)) % 26));
        }
        files.push_back({dir + "f" + std::to_string(f), std::move(data)});
      }
    }
  return tovrel::testing::shared_tree("analysis-tree", files);
}

// What `du` prints for each folder: its total by path.
std::map<std::string, std::uint64_t> du(const std::string& options, const fs::path& root) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& line : nonempty_lines(run("du " + options + " " + quoted(root)))) {
    auto tab = line.find('\t');
    out[line.substr(tab + 1)] = std::stoull(line.substr(0, tab));
  }
  return out;
}

// jdupes' groups (blank lines between them) as sets of paths.
std::set<std::set<std::string>> jdupes_groups(const fs::path& root) {
  std::set<std::set<std::string>> out;
  std::set<std::string> group;
  for (const auto& line : lines(run("jdupes -r -z -q " + quoted(root)))) {
    if (line.empty()) {
      if (!group.empty()) out.insert(group);
      group.clear();
    } else {
      group.insert(line);
    }
  }
  if (!group.empty()) out.insert(group);
  return out;
}

TEST_F(Analysis, UsageTotalsMatchDuAndDuplicatesMatchJdupesOnTwoHundredThousandFiles) {
  const fs::path root = big_tree();

  Json measured = usage(root);
  EXPECT_EQ(measured["inventory"]["status"], "complete");
  EXPECT_EQ(measured["inventory"]["files"], 200000);
  EXPECT_EQ(measured["inventory"]["dirs"], 220);
  // Allocated sizes: every folder of the top two levels against du's disk usage in bytes.
  auto allocated = du("-B1 -d 2", root);
  const Json& top = measured["root"];
  EXPECT_EQ(top["bytes"], allocated[root.string()]);
  EXPECT_EQ(top["items"], 200220);
  ASSERT_EQ(top["children"].size(), 20u);
  std::size_t checked = 0;
  for (const auto& child : top["children"]) {
    EXPECT_EQ(child["bytes"], allocated[plain(child["path"])]) << child["path"];
    ASSERT_EQ(child["children"].size(), 10u);
    for (const auto& grandchild : child["children"]) {
      EXPECT_EQ(grandchild["bytes"], allocated[plain(grandchild["path"])]) << grandchild["path"];
      // 1,000 files: at most the 200 largest stay (and of those only the 20,000 largest nodes of the
      // whole tree), the rest are folded away but still counted.
      EXPECT_EQ(grandchild["items"], 1000);
      EXPECT_LE(grandchild["children"].size(), 200u);
      EXPECT_EQ(grandchild["children"].size() + grandchild["folded"].get<std::size_t>(), 1000u);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 200u);

  // The report of one top folder (10,000 files, within the inventory's limit): its logical size is
  // du's apparent size less the folders' own sizes, which the inventory does not count; its groups are
  // jdupes' groups (zero-length files included, as the report has no minimum size).
  const fs::path part = root / "d3";
  Json r = report(part);
  EXPECT_EQ(r["inventory"]["status"], "complete");
  EXPECT_EQ(r["inventory"]["files"], 10000);
  EXPECT_EQ(r["inventory"]["dirs"], 10);
  EXPECT_EQ(r["skipped"], 0);
  std::uint64_t folder_sizes = 0;
  for (const auto& line : nonempty_lines(run("find " + quoted(part) + " -type d -printf '%s\\n'")))
    folder_sizes += std::stoull(line);
  EXPECT_EQ(r["inventory"]["bytes"].get<std::uint64_t>() + folder_sizes, du("-sb", part)[part.string()]);
  std::set<std::set<std::string>> ours;
  for (const auto& group : r["duplicates"]) {
    std::set<std::string> paths;
    for (const auto& file : group) paths.insert(plain(file["path"]));
    ours.insert(paths);
  }
  auto theirs = jdupes_groups(part);
  EXPECT_GT(theirs.size(), 10u);
  EXPECT_EQ(ours, theirs);
}

// ---- special entries ------------------------------------------------------------------------------

TEST_F(Analysis, ReportSkipsPipesAndCountsHardLinksOnce) {
  write(folder / "a.txt", "same");
  write(folder / "b.txt", "same");
  write(folder / "c.txt", "diff");
  write(folder / "empty1", "");
  write(folder / "linked", "unique contents");
  fs::create_hard_link(folder / "linked", folder / "linked2");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  fs::create_symlink("a.txt", folder / "to-a");

  // The pipe has the size of the empty file: it is a candidate, but it is never opened for reading (an
  // open would wait for a writer forever); it is skipped and named among the errors.
  Json r = report(folder);
  EXPECT_EQ(r["skipped"], 1);
  EXPECT_EQ(r["inventory"]["status"], "partial");
  EXPECT_THAT(r["inventory"]["errors"].dump(), HasSubstr("pipe: Content verification reads only regular files"));
  EXPECT_EQ(r["inventory"]["entries"], Json::array());
  ASSERT_EQ(r["duplicates"].size(), 1u);  // a and b; the hard links are one file, the link is no candidate
  std::set<std::string> names;
  for (const auto& f : r["duplicates"][0]) names.insert(f["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(r["verified_bytes"], 12);  // a, b and c: four bytes each
}

// The report of `root` made where the process may use one processor and where it may use two, which
// must say the same.
Json report_on_one_and_two_processors(vfs::FileSystem& fs, const std::string& root) {
  std::vector<Json> reports;
  for (std::size_t n : {1, 2}) {
    tovrel::testing::OnProcessors pinned(n);
    reports.push_back(analysis::to_json(analysis::report(fs, root, vfs::Progress::make())));
  }
  EXPECT_EQ(reports[0], reports[1]);
  return reports[1];
}

// Enough candidates to be read side by side where the process may use two processors, and one at a
// time on one: both give the same report, with the groups by size, the skipped entries named in the
// order they are met and every byte read counted.
TEST_F(Analysis, AReportReadSideBySideSaysWhatOneReadInTurnSays) {
  std::uint64_t expected_bytes = 0;
  for (int size = 1; size <= 30; ++size) {
    const std::string body(static_cast<std::size_t>(size), 'a');
    const auto sub = folder / ("s" + std::to_string(size % 4));
    fs::create_directories(sub);
    write(sub / ("a" + std::to_string(size)), body);
    write(sub / ("b" + std::to_string(size)), body);
    write(sub / ("c" + std::to_string(size)), std::string(static_cast<std::size_t>(size), 'c'));
    expected_bytes += 3 * static_cast<std::uint64_t>(size);
  }
  for (const char* name : {"p1", "p2"}) ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0);
  write(folder / "e1", "");
  write(folder / "s2" / "e2", "");

  const Json r = report_on_one_and_two_processors(*backend->router, local_uri(folder));
  EXPECT_EQ(r["verified_bytes"], expected_bytes);
  EXPECT_EQ(r["skipped"], 2);
  EXPECT_EQ(r["inventory"]["status"], "partial");
  ASSERT_EQ(r["inventory"]["errors"].size(), 2u);
  EXPECT_THAT(r["inventory"]["errors"][0].get<std::string>(), HasSubstr("p1: Content verification reads only"));
  EXPECT_THAT(r["inventory"]["errors"][1].get<std::string>(), HasSubstr("p2: Content verification reads only"));
  ASSERT_EQ(r["duplicates"].size(), 31u);
  std::vector<std::string> names;
  for (const auto& f : r["duplicates"][0]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"e1", "e2"}));
  for (int size = 1; size <= 30; ++size) {
    names.clear();
    for (const auto& f : r["duplicates"][static_cast<std::size_t>(size)]) names.push_back(f["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a" + std::to_string(size), "b" + std::to_string(size)}));
  }
}

TEST_F(Analysis, UsageCountsHardLinksOnceAndReportsUnreadableFolders) {
  // As another user, so that a folder without permissions is really unreadable.
  const fs::path tree = work / "tree";
  write(tree / "big", std::string(100000, 'x'));
  fs::create_hard_link(tree / "big", tree / "big-again");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0644), 0);
  write(tree / "closed" / "secret", std::string(50000, 'y'));
  write(tree / "open" / "file", "z");
  fs::create_directory_symlink(tree / "open", tree / "to-open");
  run("chmod -R a+rX " + quoted(work) + " && chmod 000 " + quoted(tree / "closed"));
  std::string raw;
  auto out = tovrel::testing::invoke_as_nobody(
      home, work / "config-nobody", work / "script.json",
      Json::array({{{"command", "folder_usage"},
                    {"args", {{"path", local_uri(tree)}, {"opId", "u"}, {"onProgress", "$channel"}}}}}),
      raw);
  const Json* answer = nullptr;
  for (const auto& line : out)
    if (line.contains("answer")) answer = &line["answer"];
  ASSERT_NE(answer, nullptr) << raw;
  EXPECT_EQ((*answer)["inventory"]["status"], "partial");
  EXPECT_THAT((*answer)["inventory"]["errors"].dump(), HasSubstr("closed"));
  EXPECT_EQ((*answer)["inventory"]["files"], 5);  // big, big-again, pipe, the link, open/file
  std::map<std::string, Json> children;
  for (const auto& c : (*answer)["root"]["children"]) children[c["name"]] = c;
  // The first name met counts the blocks, the other is a leaf of 0 bytes; du counts them once too.
  EXPECT_EQ(children["big"]["bytes"].get<std::uint64_t>() + children["big-again"]["bytes"].get<std::uint64_t>(),
            du("-B1", tree / "big")[(tree / "big").string()]);
  EXPECT_EQ(children["to-open"]["is_dir"], false);
  EXPECT_EQ(children["closed"]["children"], Json::array());
  run("chmod 755 " + quoted(tree / "closed"));
}

// ---- comparison and sync --------------------------------------------------------------------------

// Two trees that differ in every way the comparison tells apart.
void prepare_pair(const fs::path& a, const fs::path& b) {
  write(a / "same.txt", "same contents");
  write(a / "size.txt", "longer in the source");
  write(b / "size.txt", "short");
  write(a / "time.txt", "equal size");
  write(b / "time.txt", "equal size");
  set_time(a / "time.txt", 1700000000);
  set_time(b / "time.txt", 1700000100);
  write(a / "new.txt", "only in the source");
  write(a / "newdir" / "inner.txt", "inner");
  write(a / "newdir" / "sub" / "deep.txt", "deep");
  write(a / "keep" / "x.txt", "kept");
  fs::create_symlink("same.txt", a / "link_same");
  fs::create_symlink("same.txt", a / "link_diff");
  write(a / "conflict", "a file in the source");
  write(b / "conflict" / "y.txt", "a folder in the destination");
  write(b / "extra.txt", "only in the destination");
  write(b / "olddir" / "old.txt", "old");
  run("cp -a " + quoted(a / "same.txt") + " " + quoted(b / "same.txt") + " && mkdir -p " + quoted(b / "keep") +
      " && cp -a " + quoted(a / "keep/x.txt") + " " + quoted(b / "keep/x.txt") + " && cp -a " +
      quoted(a / "link_same") + " " + quoted(b / "link_same"));
  fs::create_symlink("elsewhere", b / "link_diff");
}

TEST_F(Analysis, ComparisonAgreesWithRsyncAndSyncMakesTheDestinationEqualUntilUndone) {
  const fs::path a = work / "A", b = work / "B", before = work / "B-before";
  prepare_pair(a, b);
  run("cp -a " + quoted(b) + " " + quoted(before));
  tab();

  Json c = compare(a, b);
  EXPECT_EQ(c["status"], "complete");
  EXPECT_EQ(c["verified"], false);
  EXPECT_THAT(std::string(c["id"]), ::testing::StartsWith("compare-"));

  // rsync's itemized changes, by path. Folders whose own times differ (".d..t") are containers to us:
  // folders are never compared, their contents have rows of their own.
  std::map<std::string, std::string> rsync;
  for (const auto& line :
       nonempty_lines(run("rsync -ani --delete " + quoted(a.string() + "/") + " " + quoted(b.string() + "/")))) {
    std::string path, kind;
    if (line.starts_with("*deleting")) {
      path = line.substr(line.find_first_not_of(' ', 9));
      kind = "destination_only";
    } else {
      path = line.substr(12);
      if (auto arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
      if (line[0] == '.' && line[1] == 'd') continue;
      kind = line.substr(2, 9) == "+++++++++" ? "missing" : "different";
    }
    if (path.ends_with("/")) path.pop_back();
    if (path == ".") continue;
    rsync[path] = kind;
  }
  auto ours = statuses(c);
  std::map<std::string, std::string> expected;
  for (const auto& [path, status] : ours) {
    if (status == "container" || status == "metadata_equal" || status == "equal") continue;
    // rsync replaces a file of the other kind by deleting the old entry and sending the new one as new;
    // the comparison names that path a type conflict.
    expected[path] = status == "type_conflict" ? "missing" : status;
  }
  EXPECT_EQ(expected, rsync);
  EXPECT_EQ(ours["conflict"], "type_conflict");
  EXPECT_EQ(ours["link_same"], "equal");
  EXPECT_EQ(ours["link_diff"], "different");
  EXPECT_EQ(ours["same.txt"], "metadata_equal");
  EXPECT_EQ(ours["keep"], "container");

  // The sync copies every changed source entry; what exists only in the destination stays.
  Json done = expect_answer("apply_comparison", apply(c["id"], changed_rows(c)));
  EXPECT_THAT(done["errors"], IsEmpty());
  EXPECT_EQ(run("diff -r --no-dereference " + quoted(a) + " " + quoted(b) + " || true"),
            "Only in " + b.string() + ": extra.txt\nOnly in " + b.string() + ": olddir\n");

  // One undo step takes it all back: the destination is as it was before.
  Json undone = ok("undo");
  EXPECT_THAT(undone.dump(), HasSubstr("Sync reviewed files"));
  EXPECT_EQ(run("diff -r --no-dereference " + quoted(before) + " " + quoted(b) + " && echo same"), "same\n");
}

}  // namespace

namespace {

TEST_F(Analysis, SyncRefusesBeforeWritingAnything) {
  const fs::path a = work / "A", b = work / "B";
  prepare_pair(a, b);
  tab();
  auto index_of = [](const Json& c, const std::string& relative) {
    for (std::size_t i = 0; i < c["rows"].size(); ++i)
      if (c["rows"][i]["relative"] == relative) return i;
    ADD_FAILURE() << "no row " << relative;
    return std::size_t(0);
  };
  auto refusal = [&](const Json& c, Json selected) {
    auto r = apply(c["id"], std::move(selected));
    EXPECT_FALSE(r.ok);
    return r.ok ? std::string() : std::string(r.value["message"]);
  };
  const std::string listing_before = run("cd " + quoted(b) + " && find . | sort");

  struct Case {
    std::string name;
    std::function<Json(Json& comparison)> prepare;  // changes the disk and answers the selection
    std::string message;
  };
  const std::vector<Case> cases = {
      {"index past the rows", [&](Json& c) { return Json::array({c["rows"].size()}); }, "Invalid comparison entry"},
      {"child of a missing folder that is not selected",
       [&](Json& c) { return Json::array({index_of(c, "newdir/inner.txt")}); },
       "Select the missing containing folder before its children"},
      {"something appeared at a missing target",
       [&](Json& c) {
         write(b / "new.txt", "made meanwhile");
         return Json::array({index_of(c, "new.txt")});
       },
       "A destination changed; compare again"},
      {"a selected folder gained an entry below it",
       [&](Json& c) {
         write(a / "newdir" / "sub" / "later.txt", "made meanwhile");
         return Json::array({index_of(c, "newdir")});
       },
       "A source folder changed; compare again"},
      {"a selected file was touched",
       [&](Json& c) {
         set_time(a / "size.txt", 1600000000);
         return Json::array({index_of(c, "size.txt")});
       },
       "changed since its metadata was captured"},
  };
  for (const auto& test : cases) {
    Json c = compare(a, b);
    Json selected = test.prepare(c);
    EXPECT_THAT(refusal(c, selected), HasSubstr(test.message)) << test.name;
    // A comparison is consumed by its first apply, whatever happened.
    EXPECT_EQ(refusal(c, Json::array()), "Comparison expired; compare again") << test.name;
    fs::remove(b / "new.txt");
    fs::remove(a / "newdir" / "sub" / "later.txt");
  }
  EXPECT_EQ(run("cd " + quoted(b) + " && find . | sort"), listing_before);

  // A comparison that is not complete cannot be applied.
  auto store = app->registry().get<analysis::Comparisons>();
  analysis::Comparison partial;
  partial.id = "compare-1-999";
  partial.source_root = local_uri(a);
  partial.destination_root = local_uri(b);
  partial.status = "partial";
  store->store(partial);
  EXPECT_EQ(refusal(Json{{"id", partial.id}}, Json::array()), "Only a complete comparison can be applied");

  // A row whose target leaves the destination root is never written, whatever the comparison says.
  analysis::Comparison forged = partial;
  forged.id = "compare-1-1000";
  forged.status = "complete";
  auto source = *backend->router->meta(router::Location(local_uri(a / "new.txt")), {});
  forged.rows.push_back(
      analysis::Difference{"../new.txt", source, std::nullopt, local_uri(work / "new.txt"), "missing"});
  store->store(forged);
  EXPECT_EQ(refusal(Json{{"id", forged.id}}, Json::array({0})), "Invalid target");
  EXPECT_FALSE(fs::exists(work / "new.txt"));
}

TEST_F(Analysis, SyncRefusesAFolderInsideTheOther) {
  // Syncing a folder into a folder below it would copy the tree into itself.
  const fs::path a = work / "A";
  write(a / "file.txt", "x");
  fs::create_directories(a / "inner");
  tab();
  Json c = compare(a, a / "inner");
  EXPECT_EQ(c["status"], "complete");
  auto r = apply(c["id"], changed_rows(c));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["message"], "Cannot sync a folder with a folder inside it");
  EXPECT_EQ(run("cd " + quoted(a) + " && find . | sort"), ".\n./file.txt\n./inner\n");
  // The same folder through a link is the same folder.
  fs::create_directory_symlink(a, work / "via-link");
  EXPECT_EQ(
      failure(
          "compare_folders",
          {{"source", local_uri(a)}, {"destination", local_uri(work / "via-link")}, {"verify", false}, {"opId", "c"}}),
      "Choose two different folders");
}

TEST_F(Analysis, SyncTakesRepeatedRowsOnceAndCopiesASelectedFolderWhole) {
  const fs::path a = work / "A", b = work / "B";
  prepare_pair(a, b);
  tab();
  Json c = compare(a, b);
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < c["rows"].size(); ++i) at[c["rows"][i]["relative"]] = i;
  // The same row twice, a folder with two of its descendants, and rows that need no copy.
  Json selected = Json::array({at["new.txt"], at["new.txt"], at["newdir/sub/deep.txt"], at["newdir"],
                               at["newdir/inner.txt"], at["same.txt"], at["extra.txt"], at["keep"]});
  Json done = expect_answer("apply_comparison", apply(c["id"], selected));
  EXPECT_EQ(done["names"], Json::array({"newdir", "new.txt"}));
  EXPECT_THAT(done["errors"], IsEmpty());
  EXPECT_EQ(run("diff -r " + quoted(a / "newdir") + " " + quoted(b / "newdir") + " && cat " + quoted(b / "new.txt")),
            "only in the source");
}

class AnalysisWithoutWindow : public Analysis {};

TEST_F(AnalysisWithoutWindow, AFailedRefreshIsAnErrorOfTheOutcomeNotOfTheSync) {
  // No window state: the copies are made and undoable, and only the refresh of the tabs fails.
  const fs::path a = work / "A", b = work / "B";
  write(a / "one.txt", "1");
  fs::create_directories(b);
  Json c = compare(a, b);
  Json done = expect_answer("apply_comparison", apply(c["id"], changed_rows(c)));
  EXPECT_EQ(done["names"], Json::array({"one.txt"}));
  EXPECT_EQ(done["errors"], Json::array({"state not initialized"}));
  EXPECT_TRUE(fs::exists(b / "one.txt"));
}

TEST_F(Analysis, VerificationComparesContents) {
  const fs::path a = work / "A", b = work / "B";
  write(a / "equal.txt", "abcd");
  write(a / "differs.txt", "abcd");
  write(b / "differs.txt", "abce");
  run("cp -a " + quoted(a / "equal.txt") + " " + quoted(b / "equal.txt") + " && touch -r " + quoted(a / "differs.txt") +
      " " + quoted(b / "differs.txt"));
  tab();
  auto plainly = statuses(compare(a, b));
  EXPECT_EQ(plainly["differs.txt"], "metadata_equal");
  Json c = compare(a, b, true);
  EXPECT_EQ(c["verified"], true);
  EXPECT_EQ(statuses(c), (std::map<std::string, std::string>{{"differs.txt", "different"}, {"equal.txt", "equal"}}));
}

}  // namespace

namespace {

TEST_F(Analysis, TheUsageAnswerWrittenAheadSaysWhatItsTreeSays) {
  write(folder / "a" / "one", std::string(5000, 'a'));
  write(folder / "b", "b");
  write(folder / "odd\xff", "c");
  analysis::UsageCounters counters;
  auto progress = vfs::Progress::make();
  auto measured = analysis::usage(*backend->router, local_uri(folder), progress, counters);
  Json answer = analysis::answer_json(measured);
  core::materialize(answer);
  Json tree = analysis::to_json(measured.root);
  core::to_text_form(tree);
  EXPECT_EQ(answer["root"], tree);
  EXPECT_EQ(counters.files.load(), 3u);
}

}  // namespace

namespace {

TEST_F(Analysis, TheReportAnswerWrittenAheadSaysWhatItsGroupsSay) {
  write(folder / "a", "same");
  write(folder / "sub" / "odd\xff", "same");
  write(folder / "b", "other");
  write(folder / "c", "other");
  write(folder / "d", "diffe");
  auto progress = vfs::Progress::make();
  auto r = analysis::report(*backend->router, local_uri(folder), progress);
  ASSERT_EQ(r.duplicates.size(), 2u);
  Json answer = analysis::answer_json(r);
  core::materialize(answer);
  Json whole = analysis::to_json(r);
  core::to_text_form(whole);
  EXPECT_EQ(answer, whole);
}

}  // namespace

// Files of one size past the first few KiB: those whose beginnings differ are told apart without being
// read whole, those that begin alike but differ later are read whole and are no duplicates. Read one at
// a time and side by side, the groups are jdupes' and every byte is counted once.
TEST_F(Analysis, AReportTellsLargeFilesApartByTheirBeginningsFirst) {
  std::uint64_t expected_bytes = 0;
  for (int g = 0; g < 20; ++g) {
    const auto size = static_cast<std::size_t>(5000 + 1000 * g);
    const std::string body(size, static_cast<char>('a' + g));
    std::string late = body;  // begins as `body`, differs in its last byte
    late.back() = '!';
    std::string early = body;  // differs in its first byte
    early.front() = '!';
    const auto sub = folder / ("s" + std::to_string(g % 3));
    fs::create_directories(sub);
    write(sub / ("a" + std::to_string(g)), body);
    write(sub / ("b" + std::to_string(g)), body);
    write(sub / ("c" + std::to_string(g)), late);
    write(sub / ("d" + std::to_string(g)), early);
    expected_bytes += 3 * size + 4096;  // a, b and c whole, of d its first 4 KiB
  }
  const Json r = report_on_one_and_two_processors(*backend->router, local_uri(folder));
  EXPECT_EQ(r["verified_bytes"], expected_bytes);
  EXPECT_EQ(r["skipped"], 0);
  EXPECT_EQ(r["inventory"]["status"], "complete");
  std::set<std::set<std::string>> ours;
  for (const auto& group : r["duplicates"]) {
    std::set<std::string> paths;
    for (const auto& file : group) paths.insert(plain(file["path"]));
    ours.insert(paths);
  }
  EXPECT_EQ(ours.size(), 20u);
  EXPECT_EQ(ours, jdupes_groups(folder));
}

namespace {

TEST_F(Analysis, HashingRefusesAFileThatChangedSinceItWasListed) {
  write(folder / "f", "contents");
  auto listed = *backend->router->meta(router::Location(local_uri(folder / "f")), {});
  auto progress = vfs::Progress::make();
  std::uint64_t budget = analysis::kHashBudget;
  ASSERT_TRUE(analysis::hash(*backend->router, listed, budget, *progress));
  EXPECT_EQ(budget, analysis::kHashBudget - 8);
  set_time(folder / "f", 1500000000);
  auto changed = analysis::hash(*backend->router, listed, budget, *progress);
  ASSERT_FALSE(changed);
  EXPECT_THAT(changed.error().message, HasSubstr("changed since its metadata was captured"));
  // Too large for what is left of the budget: nothing is read.
  std::uint64_t little = 3;
  auto fresh = *backend->router->meta(router::Location(local_uri(folder / "f")), {});
  EXPECT_EQ(analysis::hash(*backend->router, fresh, little, *progress).error().message,
            "Content verification byte limit reached");
  EXPECT_EQ(little, 3u);
}

}  // namespace

namespace {

TEST_F(Analysis, JumpQueryAnswersVisitedFoldersWithTheirHighlights) {
  fs::create_directories(folder / "Quarterly" / "inner");
  show(folder / "Quarterly");
  show(folder / "Quarterly" / "inner");
  // Visits are recorded after the listing, in the background.
  Json found;
  tovrel::testing::eventually([&] {
    found = ok("jump_query", {{"query", "quartrly"}, {"near", nullptr}});
    return found.size() == 2;
  });
  ASSERT_EQ(found.size(), 2u);
  const std::string display = (folder / "Quarterly").string();
  const auto start = display.size() - std::string("Quarterly").size();
  std::set<std::string> paths;
  for (const auto& hit : found) {
    EXPECT_EQ(tovrel::testing::keys(hit), (std::vector<std::string>{"path", "matches"}));
    EXPECT_EQ(hit["matches"], Json::array({Json::array({start, start + 9})}));
    paths.insert(hit["path"]);
  }
  EXPECT_EQ(paths, (std::set<std::string>{local_uri(folder / "Quarterly"), local_uri(folder / "Quarterly" / "inner")}));
  ok("jump_remove", {{"path", local_uri(folder / "Quarterly" / "inner")}});
  EXPECT_EQ(ok("jump_query", {{"query", "quartrly"}}).size(), 1u);
  ok("jump_clear");
  EXPECT_EQ(ok("jump_query", {{"query", ""}}), Json::array());
}

}  // namespace
