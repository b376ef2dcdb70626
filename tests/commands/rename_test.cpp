// Renaming single entries and reviewed batches by name through a headless backend, on real folders in a
// temporary home. What is on disk afterwards is read back with `find` (names and contents), so that a
// swap that only looked right in the answer is caught.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tovrel::testing::capture;
using tovrel::testing::local_uri;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

class RenameCommands : public tovrel::testing::HeadlessTest {
 protected:
  // init_state, then the left tab on the folder.
  void start() {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(folder)}, {"onUpdate", "ch"}});
  }
  Json item(const std::string& name, const std::string& new_name) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileName", name}, {"newName", new_name}};
  }
  Json selection(std::vector<std::string> names, std::vector<std::string> new_names) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}, {"newNames", std::move(new_names)}};
  }
  // The id of a fresh plan (which must have no conflicts).
  std::string planned(std::vector<std::string> names, std::vector<std::string> new_names) {
    Json plan = ok("rename_preview", selection(std::move(names), std::move(new_names)));
    for (const auto& row : plan["rows"]) EXPECT_EQ(row["error"], nullptr) << row.dump();
    return plan["id"];
  }

  // Every entry below the folder as `find` sees it: "name=content" for files, "name/" for folders.
  std::set<std::string> on_disk() const {
    std::set<std::string> out;
    std::istringstream lines(capture("cd " + quoted(folder.string()) + " && find . -mindepth 1 -printf '%P %y\\n'"));
    for (std::string line; std::getline(lines, line);) {
      auto space = line.rfind(' ');
      std::string name = line.substr(0, space);
      if (line.substr(space + 1) == "d") {
        out.insert(name + "/");
      } else {
        std::ifstream in(folder / name);
        std::stringstream s;
        s << in.rdbuf();
        out.insert(name + "=" + s.str());
      }
    }
    return out;
  }

  // The names the tab lists now.
  std::set<std::string> listed() {
    std::set<std::string> out;
    auto slot = backend->state.lock();
    for (const auto& f : (*(*slot)->pane(state::PaneId::left).tab(tab))->files) out.insert(f.name);
    return out;
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& r : *backend->operations.undo_history.lock()) out.push_back(r.label);
    return out;
  }

  std::string tab;
};

}  // namespace

TEST_F(RenameCommands, RenamingOneEntryAnswersItsNewNameAndUndoBringsTheOldOneBack) {
  write(folder / "report.txt", "R");
  write(folder / "keep.txt", "K");
  start();

  Json r = ok("rename_item", item("report.txt", "summary.txt"));
  EXPECT_EQ(r["names"], Json::array({"summary.txt"}));
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["state"]["undo_label"], "Rename “report.txt” to “summary.txt”");
  EXPECT_EQ(on_disk(), (std::set<std::string>{"summary.txt=R", "keep.txt=K"}));
  EXPECT_EQ(listed(), (std::set<std::string>{"summary.txt", "keep.txt"}));
  EXPECT_THAT(labels(), ElementsAre("Rename “report.txt” to “summary.txt”"));

  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Rename “report.txt” to “summary.txt”");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(on_disk(), (std::set<std::string>{"report.txt=R", "keep.txt=K"}));
  EXPECT_THAT(labels(), IsEmpty());

  // A folder is renamed with its contents.
  write(folder / "dir/inner.txt", "I");
  ok("refresh_all");
  ok("rename_item", item("dir", "renamed"));
  EXPECT_EQ(on_disk(), (std::set<std::string>{"report.txt=R", "keep.txt=K", "renamed/", "renamed/inner.txt=I"}));
}

TEST_F(RenameCommands, RefusedNamesChangeNothing) {
  write(folder / "a.txt", "A");
  write(folder / "other.txt", "O");
  start();
  const auto before = on_disk();
  struct Case {
    std::string new_name;
    std::string message;  // exact, or the beginning when `prefix`
    bool prefix = false;
  } cases[] = {
      {"", "invalid name: \"\""},
      {".", "invalid name: \".\""},
      {"..", "invalid name: \"..\""},
      {"a/b", "invalid name: \"a/b\""},
      {std::string("a\0b", 3), "invalid name: \"a", true},  // the NUL character escaped after it
      // The no-replace rename meets the other entry, or the item itself.
      {"other.txt", "cannot rename " + (folder / "a.txt").string() + " to " + (folder / "other.txt").string() + ": ",
       true},
      {"a.txt", "cannot rename " + (folder / "a.txt").string() + " to " + (folder / "a.txt").string() + ": ", true},
  };
  for (const auto& c : cases) {
    std::string message = failure("rename_item", item("a.txt", c.new_name));
    if (c.prefix) {
      EXPECT_THAT(message, StartsWith(c.message)) << c.new_name;
    } else {
      EXPECT_EQ(message, c.message) << c.new_name;
    }
    EXPECT_EQ(on_disk(), before) << c.new_name;
  }
  EXPECT_THAT(labels(), IsEmpty());

  EXPECT_EQ(failure("rename_item", item("missing.txt", "x")), "missing.txt is not in " + local_uri(folder));

  // An entry whose location has no parent is the root of its location.
  {
    auto slot = backend->state.lock();
    vfs::FileMeta root;
    root.name = "top";
    root.path = "local:///";
    root.is_dir = true;
    (*(*slot)->pane(state::PaneId::left).tab(tab))->files.push_back(root);
  }
  EXPECT_EQ(failure("rename_item", item("top", "x")), "Cannot rename a root");
  EXPECT_EQ(on_disk(), before);
}

TEST_F(RenameCommands, ACaseSensitiveDiskComparesNamesLetterForLetter) {
  write(folder / "readme.md", "R");
  write(folder / "notes.txt", "N");
  write(folder / "x.txt", "X");
  start();
  // Only the case changes: an ordinary rename.
  ok("rename_item", item("readme.md", "README.md"));
  // The target exists under another case only: on this disk it is another name, which is free.
  Json r = ok("rename_item", item("x.txt", "NOTES.txt"));
  EXPECT_EQ(r["names"], Json::array({"NOTES.txt"}));
  EXPECT_EQ(on_disk(), (std::set<std::string>{"README.md=R", "notes.txt=N", "NOTES.txt=X"}));
}

TEST_F(RenameCommands, ABatchSwapAndRotationAreAppliedAndUndoneTogether) {
  for (const char* n : {"a", "b", "d", "e"}) write(folder / n, n);
  write(folder / "c/inner", "I");  // a folder among the rotated entries
  write(folder / "stay", "S");
  start();

  Json plan = ok("rename_preview", selection({"a", "b"}, {"b", "a"}));
  EXPECT_THAT(plan["id"].get<std::string>(), StartsWith("rename-" + std::to_string(::getpid()) + "-"));
  ASSERT_EQ(plan["rows"].size(), 2u);
  EXPECT_EQ(plan["rows"][0]["file"]["name"], "a");
  EXPECT_EQ(plan["rows"][0]["new_name"], "b");
  EXPECT_EQ(plan["rows"][0]["target"], local_uri(folder / "b"));
  EXPECT_EQ(plan["rows"][1]["error"], nullptr);
  // A preview changes nothing on disk.
  EXPECT_THAT(on_disk(), ::testing::Contains("a=a"));

  Json swapped = ok("rename_batch", {{"id", plan["id"]}});
  EXPECT_EQ(swapped["names"], Json::array({"b", "a"}));
  EXPECT_EQ(swapped["errors"], Json::array());
  EXPECT_EQ(swapped["state"]["undo_label"], "Rename 2 items");
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=b", "b=a", "c/", "c/inner=I", "d=d", "e=e", "stay=S"}));

  // A rotation of three, with one entry that keeps its name counted out of the label.
  std::string rotation = planned({"c", "d", "e", "stay"}, {"d", "e", "c", "stay"});
  Json rotated = ok("rename_batch", {{"id", rotation}});
  EXPECT_EQ(rotated["names"], Json::array({"d", "e", "c", "stay"}));
  EXPECT_EQ(rotated["state"]["undo_label"], "Rename 3 items");
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=b", "b=a", "d/", "d/inner=I", "e=d", "c=e", "stay=S"}));
  EXPECT_EQ(listed(), (std::set<std::string>{"a", "b", "c", "d", "e", "stay"}));
  // No temporary name is left behind.
  EXPECT_EQ(capture("find " + quoted(folder.string()) + " -name '.tovrel-rename-*'"), "");

  EXPECT_EQ(ok("undo")["errors"], Json::array());
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=b", "b=a", "c/", "c/inner=I", "d=d", "e=e", "stay=S"}));
  EXPECT_EQ(ok("undo")["errors"], Json::array());
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=a", "b=b", "c/", "c/inner=I", "d=d", "e=e", "stay=S"}));
  EXPECT_THAT(labels(), IsEmpty());
}

TEST_F(RenameCommands, APlanIsUsedUpByOneAttemptAndRefusedWithConflicts) {
  for (const char* n : {"a", "b", "taken"}) write(folder / n, n);
  start();
  const auto before = on_disk();

  std::string id = planned({"a"}, {"z"});
  ok("rename_batch", {{"id", id}});
  EXPECT_EQ(failure("rename_batch", {{"id", id}}), "Rename preview expired; preview again");
  EXPECT_EQ(failure("rename_batch", {{"id", "rename-0-0"}}), "Rename preview expired; preview again");
  ok("undo");
  EXPECT_EQ(on_disk(), before);

  // A conflicting row refuses the whole plan, which is gone afterwards all the same.
  Json conflict = ok("rename_preview", selection({"a", "b"}, {"n", "taken"}));
  EXPECT_EQ(conflict["rows"][0]["error"], nullptr);
  EXPECT_EQ(conflict["rows"][1]["error"], "An item with this name already exists");
  EXPECT_EQ(failure("rename_batch", {{"id", conflict["id"]}}), "Resolve all rename conflicts before applying");
  EXPECT_EQ(failure("rename_batch", {{"id", conflict["id"]}}), "Rename preview expired; preview again");

  // A plan without rows.
  Json empty = ok("rename_preview", selection({}, {}));
  EXPECT_EQ(empty["rows"], Json::array());
  EXPECT_EQ(failure("rename_batch", {{"id", empty["id"]}}), "Resolve all rename conflicts before applying");

  // Refusals of the whole preview keep nothing.
  EXPECT_EQ(failure("rename_preview", selection({"a", "b"}, {"x"})), "Each selected item needs one new name");
  EXPECT_EQ(failure("rename_preview", selection({"nope"}, {"x"})), "nope is not in " + local_uri(folder));
  EXPECT_TRUE(backend->rename_plans.lock()->empty());
  EXPECT_EQ(on_disk(), before);
  EXPECT_THAT(labels(), IsEmpty());
}

TEST_F(RenameCommands, AnItemChangedSinceThePreviewStopsTheBatchBeforeAnythingMoves) {
  write(folder / "a", "a");
  write(folder / "b", "b");
  start();
  std::string id = planned({"a", "b"}, {"b", "a"});
  write(folder / "b", "grown since");

  EXPECT_EQ(failure("rename_batch", {{"id", id}}),
            local_uri(folder / "b") +
                " changed since its metadata was captured; leave it intact and review the change before retrying");
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=a", "b=grown since"}));
  EXPECT_THAT(labels(), IsEmpty());

  // An item that is gone since the preview stops it too, with the back end's text.
  id = planned({"a"}, {"c"});
  fs::remove(folder / "a");
  EXPECT_THAT(failure("rename_batch", {{"id", id}}), HasSubstr((folder / "a").string()));
  EXPECT_EQ(on_disk(), (std::set<std::string>{"b=grown since"}));
}

TEST_F(RenameCommands, ATargetTakenAfterThePreviewIsAnErrorOfTheOutcome) {
  write(folder / "a", "a");
  write(folder / "b", "b");
  start();
  std::string id = planned({"a", "b"}, {"n", "m"});
  write(folder / "m", "intruder");

  Json r = ok("rename_batch", {{"id", id}});
  EXPECT_EQ(r["errors"], Json::array({"Rename target is occupied: " + local_uri(folder / "m")}));
  EXPECT_EQ(r["names"], Json::array());
  EXPECT_EQ(r["state"]["undo_label"], nullptr);
  EXPECT_THAT(labels(), IsEmpty());
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=a", "b=b", "m=intruder"}));
}

TEST_F(RenameCommands, TheTwentyFirstPreviewDiscardsTheKeptPlans) {
  write(folder / "a", "a");
  start();
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) ids.push_back(planned({"a"}, {"a"}));
  EXPECT_EQ(backend->rename_plans.lock()->size(), 1u);
  EXPECT_EQ(failure("rename_batch", {{"id", ids.front()}}), "Rename preview expired; preview again");
  EXPECT_EQ(failure("rename_batch", {{"id", ids[19]}}), "Rename preview expired; preview again");

  // The newest plan is still kept. Its only row keeps its name: nothing moves and no step is recorded,
  // but the names come back.
  Json r = ok("rename_batch", {{"id", ids.back()}});
  EXPECT_EQ(r["names"], Json::array({"a"}));
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["state"]["undo_label"], nullptr);
  EXPECT_THAT(labels(), IsEmpty());
  EXPECT_EQ(on_disk(), (std::set<std::string>{"a=a"}));
}
