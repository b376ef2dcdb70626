// The undo history taken back through the backend state, on real folders: the router over LocalFS (wrapped,
// so that a test can refuse chosen renames), with HOME and XDG_DATA_HOME pointing at a temporary home so
// that trashed items land in a trash of the test's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/relocate.hpp"
#include "local/local_fs.hpp"
#include "operations/undo.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"
#include "support/wrapped_fs.hpp"

using namespace tovrel;
using operations::EntryStamp;
using operations::UndoEntry;
using operations::UndoOp;
using operations::UndoStep;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

using tovrel::testing::kChangedSinceStamped;

namespace {

// The texts of locations, to compare with expected texts.
std::vector<std::string> texts_of(const std::vector<router::Location>& locations) {
  std::vector<std::string> out;
  for (const auto& location : locations) out.push_back(location.text());
  return out;
}

void write(const std::string& path, const std::string& data) { std::ofstream(path) << data; }

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

using tovrel::testing::HomeScope;

std::string make_temp() {
  char tmpl[] = "/tmp/tovrel-undo-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

class Undo : public ::testing::Test {
 protected:
  Undo()
      : root(make_temp()),
        home(root + "/home"),
        fs(std::make_shared<tovrel::testing::WrappedFs>(std::make_shared<local::LocalFS>())),
        backend(router::VfsRouter::create(fs)) {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(root + "/work");
  }
  ~Undo() override { std::filesystem::remove_all(root); }

  std::string at(const std::string& name) const { return root + "/work/" + name; }
  router::Location here(const std::string& name) const { return router::Location(at(name)); }
  std::string trashed(const std::string& name) const { return home + "/.local/share/Trash/files/" + name; }

  // Gives the backend the app state that init_state would build (the label and revision are what count).
  void init_state() { *backend.state.lock() = state::AppState{}; }
  std::optional<std::string> label() { return (*backend.state.lock())->undo_label; }
  std::uint64_t revision() { return (*backend.state.lock())->revision; }

  std::size_t kept() { return backend.operations.undo_history.lock()->size(); }

  EntryStamp stamp(const std::string& path) {
    auto s = EntryStamp::capture(*backend.router, path);
    EXPECT_TRUE(s) << s.error().message;
    return *s;
  }
  UndoEntry moved_entry(const std::string& current, const std::string& origin) {
    UndoEntry e;
    e.steps.push_back(UndoStep{UndoStep::Moved{stamp(current), router::Location(current), router::Location(origin)}});
    return e;
  }

  std::string root;
  std::string home;
  HomeScope scope{home};
  std::shared_ptr<tovrel::testing::WrappedFs> fs;
  state::Backend backend;
};

}  // namespace

TEST_F(Undo, RecordingFollowsTheNewestLabelAndRaisesTheRevision) {
  write(at("a"), "a");
  auto op = [&] { return UndoOp::created(*backend.router, {here("a")}); };

  // Before init_state the history is kept, but there is no label to show.
  backend.operations.record_undo("Before", op());
  EXPECT_EQ(kept(), 1u);

  init_state();
  const auto start = revision();
  backend.operations.record_undo("Creating “a”", op());
  EXPECT_EQ(label(), "Creating “a”");
  EXPECT_EQ(revision(), start + 1);

  // An operation without entries changes neither the history nor the label nor the revision.
  backend.operations.record_undo("Nothing", UndoOp{});
  EXPECT_EQ(kept(), 2u);
  EXPECT_EQ(label(), "Creating “a”");
  EXPECT_EQ(revision(), start + 1);

  // An empty history: "nothing to undo", state unchanged.
  backend.operations.undo_history.lock()->clear();
  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "nothing to undo");
  EXPECT_EQ(revision(), start + 1);
  EXPECT_EQ(label(), "Creating “a”");
}

TEST_F(Undo, CreatedMovedRenamedAndTrashedItemsComeBack) {
  init_state();
  // Made by the operation: a file and a folder with something in it.
  write(at("new.txt"), "new");
  std::filesystem::create_directories(at("made/inner"));
  write(at("made/inner/f"), "f");
  // Moved by it from src/ into dst/.
  std::filesystem::create_directories(at("src"));
  std::filesystem::create_directories(at("dst"));
  write(at("dst/moved"), "moved");
  // Two names swapped by a batch rename, and one item left under its name.
  write(at("x"), "X");
  write(at("y"), "Y");
  write(at("same"), "S");
  auto swapped = batch::relocate(*backend.router, {{at("x"), at("y")}, {at("y"), at("x")}});
  ASSERT_TRUE(swapped.errors.empty());
  // Trashed by it.
  write(at("old"), "old");
  auto receipt = backend.router->trash_recorded(router::Location(at("old")), {});
  ASSERT_TRUE(receipt) << receipt.error().message;

  UndoOp op = UndoOp::created(*backend.router, {here("new.txt"), here("made")});
  for (auto& e : UndoOp::moved(*backend.router, {{here("src/moved"), here("dst/moved")}}).entries)
    op.entries.push_back(std::move(e));
  for (auto& e :
       UndoOp::renamed(*backend.router, {{here("x"), here("y")}, {here("y"), here("x")}, {here("same"), here("same")}})
           .entries)
    op.entries.push_back(std::move(e));
  UndoEntry trash_entry;
  trash_entry.steps.push_back(UndoStep{UndoStep::Trashed{*receipt}});
  op.entries.push_back(std::move(trash_entry));
  ASSERT_EQ(op.entries.size(), 5u);
  backend.operations.record_undo("Older", UndoOp::created(*backend.router, {here("same")}));
  backend.operations.record_undo("Doing five things", std::move(op));
  EXPECT_EQ(label(), "Doing five things");

  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->label, "Doing five things");
  EXPECT_THAT(r->errors, IsEmpty());
  EXPECT_THAT(texts_of(r->paths), ElementsAre(at("new.txt"), at("made"), at("dst/moved"), at("src/moved"), at("y"),
                                              at("x"), at("x"), at("y"), "local://" + at("old")));

  EXPECT_FALSE(present(at("new.txt")));
  EXPECT_EQ(read(trashed("new.txt")), "new");
  EXPECT_FALSE(present(at("made")));
  EXPECT_EQ(read(trashed("made/inner/f")), "f");
  EXPECT_FALSE(present(at("dst/moved")));
  EXPECT_EQ(read(at("src/moved")), "moved");
  EXPECT_EQ(read(at("x")), "X");
  EXPECT_EQ(read(at("y")), "Y");
  EXPECT_EQ(read(at("same")), "S");
  EXPECT_EQ(read(at("old")), "old");

  // Fully taken back: the pair left the history and the label is the next older one.
  EXPECT_EQ(kept(), 1u);
  EXPECT_EQ(label(), "Older");
}

TEST_F(Undo, AChangedItemIsLeftAloneWhileTheRestOfTheStepIsTakenBack) {
  init_state();
  // Entry C must be taken back before A: A's old place is where C's item is now.
  write(at("a-now"), "A");
  write(at("shared"), "C");
  write(at("b"), "B");
  UndoOp op;
  op.entries.push_back(moved_entry(at("a-now"), at("shared")));                                    // A
  op.entries.push_back(std::move(UndoOp::created(*backend.router, {here("b")}).entries.front()));  // B
  op.entries.push_back(moved_entry(at("shared"), at("c-home")));                                   // C
  backend.operations.record_undo("Older", UndoOp::created(*backend.router, {here("b")}));
  backend.operations.record_undo("Mixed", std::move(op));

  write(at("b"), "B, edited by the user");
  const auto before = revision();
  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "Mixed");
  EXPECT_THAT(r->errors, ElementsAre(at("b") + kChangedSinceStamped));
  EXPECT_EQ(read(at("shared")), "A");
  EXPECT_EQ(read(at("c-home")), "C");
  EXPECT_EQ(read(at("b")), "B, edited by the user");

  // Only B stays, under the same label; the label is still shown.
  {
    auto history = backend.operations.undo_history.lock();
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ(history->back().label, "Mixed");
    ASSERT_EQ(history->back().op.entries.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<UndoStep::Created>(history->back().op.entries[0].steps.front().kind));
  }
  EXPECT_EQ(label(), "Mixed");
  EXPECT_EQ(revision(), before + 1);

  // Again: the same report.
  r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->errors, ElementsAre(at("b") + kChangedSinceStamped));
  EXPECT_THAT(texts_of(r->paths), ElementsAre(at("b")));

  // The user deletes the file: taking back its creation now succeeds without doing anything.
  std::filesystem::remove(at("b"));
  r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->errors, IsEmpty());
  EXPECT_EQ(kept(), 1u);
  EXPECT_EQ(label(), "Older");
  EXPECT_FALSE(present(trashed("b")));
}

TEST_F(Undo, AMoveThatCannotGoBackStaysWithItsError) {
  init_state();
  write(at("moved"), "mine");
  write(at("home-place"), "someone else's");
  UndoOp op;
  op.entries.push_back(moved_entry(at("moved"), at("home-place")));
  backend.operations.record_undo("Moving “moved”", std::move(op));

  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_THAT(r->errors[0], ::testing::StartsWith("cannot move " + at("moved") + " to " + at("home-place")));
  EXPECT_EQ(read(at("moved")), "mine");
  EXPECT_EQ(read(at("home-place")), "someone else's");
  EXPECT_EQ(kept(), 1u);
  EXPECT_EQ(label(), "Moving “moved”");

  // Once the place is free again, undoing again finishes it.
  std::filesystem::remove(at("home-place"));
  r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->errors, IsEmpty());
  EXPECT_EQ(read(at("home-place")), "mine");
  EXPECT_EQ(kept(), 0u);
  EXPECT_EQ(label(), std::nullopt);
}

TEST_F(Undo, ABatchRenameThatCannotBeFullyReversedKeepsWhereItsItemsAre) {
  init_state();
  write(at("x"), "X");
  write(at("y"), "Y");
  ASSERT_TRUE(batch::relocate(*backend.router, {{at("x"), at("y")}, {at("y"), at("x")}}).errors.empty());
  backend.operations.record_undo("Renaming 2 items",
                                 UndoOp::renamed(*backend.router, {{here("x"), here("y")}, {here("y"), here("x")}}));

  // Taking back: y and x away (1, 2), onto x (3), onto y refused (4); the item at x goes back to its
  // temporary (5), then home to y (6); the other cannot go home (7) and stays under its temporary name.
  fs->renames = 0;
  fs->refuse_rename = [](const std::string&, const std::string&, int n) -> std::optional<Error> {
    if (n == 4) return Error("refused");
    if (n == 7) return Error("stuck");
    return std::nullopt;
  };
  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 1u);
  const std::string temporary_name = "\\.tovrel-rename-" + std::to_string(::getpid()) + "-[0-9]+";
  EXPECT_THAT(r->errors[0],
              MatchesRegex("refused; Recovery pending at local://" + at("") + temporary_name + ": stuck"));
  EXPECT_EQ(read(at("y")), "X");
  EXPECT_FALSE(present(at("x")));

  std::string stuck;
  {
    auto history = backend.operations.undo_history.lock();
    ASSERT_EQ(history->size(), 1u);
    const auto& step = std::get<UndoStep::Relocated>(history->back().op.entries.at(0).steps.at(0).kind);
    ASSERT_EQ(step.moves.size(), 2u);
    EXPECT_EQ(step.moves[0].current.text(), at("y"));
    EXPECT_EQ(step.moves[0].origin.text(), at("x"));
    EXPECT_THAT(step.moves[1].current.text(), MatchesRegex("local://" + at("") + temporary_name));
    EXPECT_EQ(step.moves[1].origin.text(), at("y"));
    stuck = step.moves[1].current.text().substr(8);
  }
  EXPECT_EQ(read(stuck), "Y");
  EXPECT_EQ(label(), "Renaming 2 items");

  // A later undo starts from where the items really are.
  fs->refuse_rename = nullptr;
  r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->errors, IsEmpty());
  EXPECT_EQ(read(at("x")), "X");
  EXPECT_EQ(read(at("y")), "Y");
  EXPECT_FALSE(present(stuck));
  EXPECT_EQ(kept(), 0u);
}

TEST_F(Undo, AChangedItemStopsABatchRenameBeforeAnythingMoves) {
  write(at("p"), "P");
  write(at("q"), "Q");
  ASSERT_TRUE(backend.router->rename(router::Location(at("p")), router::Location(at("p2")), {}));
  ASSERT_TRUE(backend.router->rename(router::Location(at("q")), router::Location(at("q2")), {}));
  backend.operations.record_undo("Renaming 2 items",
                                 UndoOp::renamed(*backend.router, {{here("p"), here("p2")}, {here("q"), here("q2")}}));
  write(at("q2"), "Q, edited");
  fs->renames = 0;
  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->errors, ElementsAre(at("q2") + kChangedSinceStamped));
  EXPECT_EQ(fs->renames, 0);
  EXPECT_TRUE(present(at("p2")));
  EXPECT_EQ(kept(), 1u);
}

TEST_F(Undo, RecordingLeavesOutWhatCannotBeTakenBack) {
  write(at("a"), "a");
  write(at("no-trash.zip"), "n");
  // Only the file that exists on a location with a trash (the inside of an archive has none).
  auto created = UndoOp::created(
      *backend.router, {here("a"), router::Location("zip://" + at("no-trash.zip") + "::/inner"), here("missing")});
  ASSERT_EQ(created.entries.size(), 1u);
  EXPECT_EQ(std::get<UndoStep::Created>(created.entries[0].steps.front().kind).path.text(), at("a"));

  // A pair whose new place cannot be stamped gets no entry.
  auto moved = UndoOp::moved(*backend.router, {{here("gone-from"), here("missing")}, {here("z"), here("a")}});
  ASSERT_EQ(moved.entries.size(), 1u);
  const auto& step = std::get<UndoStep::Moved>(moved.entries[0].steps.front().kind);
  EXPECT_EQ(step.current.text(), at("a"));
  EXPECT_EQ(step.origin.text(), at("z"));

  // Unchanged and unstampable pairs are left out; nothing left means no entry.
  EXPECT_THAT(UndoOp::renamed(*backend.router, {{here("a"), here("a")}, {here("b"), here("missing")}}).entries,
              IsEmpty());
  auto renamed = UndoOp::renamed(*backend.router,
                                 {{here("a"), here("a")}, {here("old-a"), here("a")}, {here("b"), here("missing")}});
  ASSERT_EQ(renamed.entries.size(), 1u);
  const auto& relocated = std::get<UndoStep::Relocated>(renamed.entries[0].steps.front().kind);
  ASSERT_EQ(relocated.moves.size(), 1u);
  EXPECT_EQ(relocated.moves[0].current.text(), at("a"));
  EXPECT_EQ(relocated.moves[0].origin.text(), at("old-a"));
}

TEST_F(Undo, TheHistoryKeepsTheFiftyNewestOperations) {
  init_state();
  // Each operation created an item that is already gone again, so taking it back only drops it.
  write(at("gone"), "g");
  const EntryStamp gone = stamp(at("gone"));
  std::filesystem::remove(at("gone"));
  for (int i = 0; i <= 50; ++i) {
    UndoOp op;
    op.entries.emplace_back();
    op.entries.back().steps.push_back(UndoStep{UndoStep::Created{router::Location(at("gone")), gone}});
    backend.operations.record_undo("op " + std::to_string(i), std::move(op));
  }
  EXPECT_EQ(kept(), 50u);
  EXPECT_EQ(backend.operations.undo_history.lock()->front().label, "op 1");

  for (int i = 50; i >= 1; --i) {
    auto r = operations::undo_latest(backend.operations, *backend.router);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->label, "op " + std::to_string(i));
    EXPECT_EQ(label(), i > 1 ? std::optional<std::string>("op " + std::to_string(i - 1)) : std::nullopt);
  }
  auto r = operations::undo_latest(backend.operations, *backend.router);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "nothing to undo");
}

TEST_F(Undo, WaitsForTheMutationLock) {
  write(at("gone"), "g");
  const EntryStamp gone = stamp(at("gone"));
  std::filesystem::remove(at("gone"));
  UndoOp op;
  op.entries.emplace_back();
  op.entries.back().steps.push_back(UndoStep{UndoStep::Created{router::Location(at("gone")), gone}});
  backend.operations.record_undo("Creating “gone”", std::move(op));

  auto held = backend.operations.mutation.try_acquire();
  ASSERT_TRUE(held);
  std::optional<Result<operations::TakenBack>> result;
  std::thread undo([&] { result = operations::undo_latest(backend.operations, *backend.router); });
  ASSERT_TRUE(tovrel::testing::eventually([&] { return backend.operations.mutation.waiting() == 1; }));
  EXPECT_EQ(kept(), 1u);
  held.reset();
  undo.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(kept(), 0u);
}
