// The undo command by name through a headless backend, on real folders, with steps recorded into the
// backend's history as the file commands record them; and the collector of created items whose steps it
// takes back. HOME and XDG_DATA_HOME point at a temporary home, so trashed items land in the test's trash.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "files/created_batch.hpp"
#include "files/undo.hpp"
#include "operations/undo.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using operations::UndoOp;
using ::testing::ElementsAre;

using tovrel::testing::kChangedSinceStamped;
using tovrel::testing::write;

namespace {

class UndoCommand : public tovrel::testing::HeadlessTest {
 protected:
  void open(const fs::path& dir) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  // The names the update reports for tab-1: its whole listing ("=name"; small folders change by more than
  // half, so they come whole), or what its delta added ("+name") and removed ("-name").
  static std::vector<std::string> changed_names(const Json& update) {
    std::vector<std::string> out;
    for (const auto& t : update["tabs"])
      for (const auto& f : t["files"]) out.push_back("=" + f["name"].get<std::string>());
    for (const auto& d : update["deltas"]) {
      for (const auto& f : d["upserted"]) out.push_back("+" + f["name"].get<std::string>());
      for (const auto& p : d["removed"]) out.push_back("-" + fs::path(p.get<std::string>()).filename().string());
    }
    return out;
  }

  static std::string local_uri(const fs::path& p) { return "local://" + p.string(); }
};

}  // namespace

TEST_F(UndoCommand, TakesBackTheNewestOperationAndRefreshesTheTabsShowingIt) {
  EXPECT_FALSE(app->dispatcher().is_sync("undo"));
  auto empty = call("undo");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, (Json{{"kind", "other"}, {"service", nullptr}, {"message", "nothing to undo"}}));

  ok("init_state");
  const fs::path folder = work / "folder";
  write(folder / "moved", "m");
  fs::create_directories(work / "elsewhere");
  fs::rename(folder / "moved", work / "elsewhere/moved");
  backend->operations.record_undo(
      "Moving “moved”", UndoOp::moved(*backend->router, {{router::Location(local_uri(folder / "moved")),
                                                          router::Location(local_uri(work / "elsewhere/moved"))}}));
  write(folder / "new.txt", "new");
  write(folder / "edited.txt", "e");
  backend->operations.record_undo(
      "Creating 2 items", UndoOp::created(*backend->router, {router::Location(local_uri(folder / "new.txt")),
                                                             router::Location(local_uri(folder / "edited.txt"))}));
  open(folder);
  write(folder / "edited.txt", "edited by the user");

  // The edited file is left alone and reported; the other is trashed and the tab loses it.
  Json first = ok("undo");
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("state", "label", "errors"));
  EXPECT_EQ(first["label"], "Creating 2 items");
  EXPECT_EQ(first["errors"], Json::array({local_uri(folder / "edited.txt") + kChangedSinceStamped}));
  EXPECT_EQ(first["state"]["undo_label"], "Creating 2 items");
  EXPECT_THAT(changed_names(first["state"]), ElementsAre("=edited.txt"));
  EXPECT_FALSE(fs::exists(folder / "new.txt"));
  EXPECT_TRUE(fs::exists(trash_files() / "new.txt"));
  EXPECT_TRUE(fs::exists(folder / "edited.txt"));

  // Once the user removed it, its step is dropped; the older operation's label shows.
  fs::remove(folder / "edited.txt");
  Json second = ok("undo");
  EXPECT_EQ(second["label"], "Creating 2 items");
  EXPECT_EQ(second["errors"], Json::array());
  EXPECT_EQ(second["state"]["undo_label"], "Moving “moved”");
  EXPECT_GT(second["state"]["revision"], first["state"]["revision"]);

  // The move goes back and the tab shows the item again.
  Json third = ok("undo");
  EXPECT_EQ(third["label"], "Moving “moved”");
  EXPECT_TRUE(third["state"]["undo_label"].is_null());
  EXPECT_THAT(changed_names(third["state"]), ElementsAre("=moved"));
  EXPECT_TRUE(fs::exists(folder / "moved"));
  EXPECT_FALSE(fs::exists(work / "elsewhere/moved"));

  auto none = call("undo");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value["message"], "nothing to undo");
  EXPECT_EQ(ok("refresh_all")["undo_label"], nullptr);
}

TEST_F(UndoCommand, ATabShowingTheTrashIsRefreshedToo) {
  fs::create_directories(trash_files());
  fs::create_directories(home / ".local/share/Trash/info");
  for (const fs::path& p : {home / ".local/share/Trash", trash_files(), home / ".local/share/Trash/info"})
    ::chmod(p.c_str(), 0700);
  ok("init_state");
  write(work / "folder/made", "x");
  backend->operations.record_undo(
      "Creating “made”", UndoOp::created(*backend->router, {router::Location(local_uri(work / "folder/made"))}));
  open(trash_files());
  Json r = ok("undo");
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_THAT(changed_names(r["state"]), ElementsAre("=made"));
}

TEST_F(UndoCommand, ARefreshFailureBeforeInitStateComesAfterTheUndo) {
  write(work / "folder/made", "x");
  backend->operations.record_undo(
      "Creating “made”", UndoOp::created(*backend->router, {router::Location(local_uri(work / "folder/made"))}));
  auto r = call("undo");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value["message"], "state not initialized");
  // What was taken back stays taken back.
  EXPECT_FALSE(fs::exists(work / "folder/made"));
  EXPECT_TRUE(backend->operations.undo_history.lock()->empty());
}

TEST_F(UndoCommand, ACreatedBatchNamesCountsAndRecordsWhatItMade) {
  ok("init_state");
  const fs::path folder = work / "folder";
  fs::create_directories(folder / "sub");
  open(folder);

  // Labels: the one item's name, else the count and the noun.
  struct Case {
    std::vector<std::string> made;
    std::string label;
  } cases[] = {
      {{"a.zip"}, "Compressing “a.zip”"},
      {{"b.zip", "sub/c.zip", "d.zip"}, "Compressing 3 folders"},
  };
  for (const auto& c : cases) {
    files::CreatedBatch batch;
    batch.folder = local_uri(folder);
    for (const auto& m : c.made) {
      write(folder / m, m);
      batch.created(*backend->router, local_uri(folder / m));
      batch.scope.paths.push_back(local_uri(folder / m));
    }
    batch.error("e.zip", "cannot write");
    batch.record_undo(*backend, "Compressing", "folders");
    EXPECT_TRUE(batch.entries.empty());
    EXPECT_EQ(batch.count, c.made.size());
    EXPECT_EQ((*backend->state.lock())->undo_label, c.label);
    auto outcome = std::move(batch).finish(*backend);
    ASSERT_TRUE(outcome) << outcome.error().message;
    Json o = files::to_json(*outcome);
    std::vector<std::string> direct;
    for (const auto& m : c.made)
      if (m.find('/') == std::string::npos) direct.push_back(m);
    EXPECT_EQ(o["names"], Json(direct));
    EXPECT_EQ(o["errors"], Json::array({"e.zip: cannot write"}));
  }
  EXPECT_EQ(backend->operations.undo_history.lock()->size(), 2u);

  // Undo takes the three back to the trash.
  Json r = ok("undo");
  EXPECT_EQ(r["label"], "Compressing 3 folders");
  for (const char* m : {"b.zip", "sub/c.zip", "d.zip"}) EXPECT_FALSE(fs::exists(folder / m)) << m;
  EXPECT_TRUE(fs::exists(folder / "a.zip"));

  // Nothing made: nothing recorded, and the errors are the failure.
  files::CreatedBatch failed;
  failed.error("x.zip", "no space");
  failed.error("y.zip", "no space");
  failed.record_undo_as(*backend, "Compressing 2 folders");
  EXPECT_EQ(backend->operations.undo_history.lock()->size(), 1u);
  auto f = std::move(failed).finish(*backend);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "x.zip: no space\ny.zip: no space");
}
