/*
 * Deletes entries for good, moves them to the trash, restores them and empties the trash, handing
 * resolved entries or paths to the router and turning what comes back into an outcome or update.
 * Deletion runs as a task whose items are planned first and then stepped through, while the other
 * commands take their turn themselves and hold it in a local guard until they return. Both trash
 * commands meet in trash_found, which takes no turn of its own and so must be called with one
 * held.
 */
#include "files/trash.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <stop_token>
#include <utility>

#include "files/targets.hpp"
#include "operations/task.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

namespace {

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

}  // namespace

namespace {

// Deleting the chosen entries for good, one item at a time; an entry whose location cannot be written
// ends the run.
class DeleteItems final : public operations::Task {
 public:
  DeleteItems(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
              const std::vector<std::string>& names)
      : backend_(backend), pane_(pane), tab_id_(tab_id), names_(names) {}

  // Resolves the names once and keeps the records; items are pushed in the same order, so the
  // index given to step fits both lists.
  Result<operations::Plan> plan(operations::Context& context) override {
    targets_ = TRY(entries(backend_, pane_, tab_id_, names_)).entries;
    // Set before any item is touched, so the refresh covers every target even when some deletions
    // fail.
    context.scope().paths = paths_of(targets_);
    operations::Plan plan;
    for (const auto& entry : targets_) plan.items.push_back({entry.name, 0});
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& entry = targets_[index];
    // Returning a failure, unlike ItemResult::failed, ends the whole run: with three entries whose
    // second cannot be written, the first is already gone and the third is not tried.
    if (!backend_.router->capabilities(router::Location(entry.path)).write) return fail(Error(kReadOnly));
    if (auto done = backend_.router->delete_listed(entry, entry.is_dir, {}); !done) {
      context.error(done.error().message);
      return operations::ItemResult::failed;
    }
    return operations::ItemResult::processed;
  }

  void finish(operations::Ending, operations::Context&) override {}

 private:
  state::Backend& backend_;
  state::PaneId pane_;
  // Held by reference, like the names below: the caller's values must outlive the task, which
  // holds in delete_items because the task is a local there and runs to its end.
  const std::string& tab_id_;
  const std::vector<std::string>& names_;
  std::vector<vfs::FileMeta> targets_;
};

}  // namespace

Result<Outcome> delete_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                             const std::vector<std::string>& names, operations::AppHandle app) {
  DeleteItems task(backend, pane, tab_id, names);
  operations::RunOptions options;
  options.app = std::move(app);
  options.label = operations::batch_label("Deleting", names, "items");
  auto summary = operations::run(backend.operations, task, std::move(options));
  // When the run as a whole failed, its scope and item errors are dropped and no refresh follows.
  if (summary.error) return fail(*summary.error);
  return outcome(backend, std::move(summary.scope), {}, std::move(summary.errors));
}

Result<Outcome> trash_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::vector<std::string>& names, operations::AppHandle app) {
  // Taken before the names are resolved, so the records are not read while waiting for the turn.
  // An empty guard means the wait ended without one, and nothing has been touched.
  auto guard = operations::take_turn(std::move(app), backend.operations,
                                     operations::batch_label("Moving to Trash", names, "items"));
  if (!guard) return fail(Error::cancelled());
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return fail(targets.error());
  return trash_found(backend, paths_of(targets->entries), &targets->entries);
}

Result<Outcome> trash_paths(state::Backend& backend, const std::vector<std::string>& paths, operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations,
                                     operations::batch_label("Moving to Trash", paths, "items"));
  if (!guard) return fail(Error::cancelled());
  return trash_found(backend, paths);
}

Result<Outcome> trash_found(state::Backend& backend, const std::vector<std::string>& locations,
                            const std::vector<vfs::FileMeta>* listed) {
  auto& router = *backend.router;
  const std::vector<router::Location> at(locations.begin(), locations.end());

  std::string label;
  if (at.size() == 1) {
    // Asked before anything moves, so a single location without a name fails the command with
    // nothing changed.
    auto name = router.file_name(at.front());
    if (!name) return fail(name.error());
    label = "Move “" + *name + "” to Trash";
  } else {
    label = "Move " + std::to_string(locations.size()) + " items to Trash";
  }

  std::vector<std::string> errors;
  std::vector<vfs::TrashReceipt> receipts;
  // The first location without a trash, whose kind may word the refusal itself.
  const router::Location* without_trash = nullptr;
  for (const auto& location : at)
    if (!without_trash && !router.capabilities(location).trash) without_trash = &location;

  if (without_trash) {
    // The router's own wording wins over kNoTrash. The refusal goes into the errors, so the
    // command still answers with an outcome.
    errors.emplace_back(router.trash_refusal(*without_trash).value_or(kNoTrash));
  } else if (!at.empty()) {
    // The first location decides for the whole batch. With a restorable trash the router gives
    // receipts and separate failures; otherwise it gives one result for all, so there are no
    // receipts and at most one error.
    if (router.capabilities(at.front()).restore_trash) {
      auto [moved, failures] = listed ? router.trash_listed_batch(*listed, {}) : router.trash_recorded_batch(at, {});
      receipts = std::move(moved);
      for (auto& f : failures) errors.push_back(std::move(f.message));
    } else if (auto done = router.trash(at, {}); !done) {
      errors.push_back(done.error().message);
    }
  }

  // One entry per receipt, so items that did not move leave nothing to take back: three locations
  // with one failure give two entries, still under the label "Move 3 items to Trash".
  operations::UndoOp op;
  op.entries.reserve(receipts.size());
  for (auto& receipt : receipts) {
    operations::UndoEntry entry;
    entry.steps.push_back(operations::UndoStep{operations::UndoStep::Trashed{std::move(receipt)}});
    op.entries.push_back(std::move(entry));
  }
  backend.operations.record_undo(std::move(label), std::move(op));

  // Built from all the locations rather than the receipts, so the refresh also covers moves that
  // gave no receipt.
  operations::RefreshScope scope;
  scope.locations = at;
  scope.include_trash = true;
  return outcome(backend, std::move(scope), {}, std::move(errors));
}

Result<Outcome> restore_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names, operations::AppHandle app) {
  auto guard =
      operations::take_turn(std::move(app), backend.operations, operations::batch_label("Restoring", names, "items"));
  if (!guard) return fail(Error::cancelled());
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return fail(targets.error());
  // The restore has one result for all the chosen items: a failure becomes the command's failure
  // and skips the refresh.
  if (auto done = backend.router->restore_entries(paths_of(targets->entries), {}); !done) return fail(done.error());

  operations::RefreshScope scope;
  scope.include_trash = true;
  scope.all_local = true;
  return outcome(backend, std::move(scope), {}, {});
}

Result<state::AppUpdate> empty_trash(state::Backend& backend, operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations, "Emptying Trash");
  if (!guard) return fail(Error::cancelled());
  if (auto done = backend.router->empty_trash({}); !done) return fail(done.error());

  operations::RefreshScope scope;
  scope.include_trash = true;
  return refreshed(backend, std::move(scope));
}

}  // namespace tovrel::files
