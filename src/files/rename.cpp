/*
 * Renames one entry of a tab directly, or a batch in two calls that meet only through the plans
 * kept in the backend. `preview_rename` resolves the chosen entries and stores the planned rows
 * under an id; `rename_batch` takes them out by that id, checks them again and moves the items.
 * Both renames wait for their turn before they resolve anything, and record an undo step before
 * they build the outcome.
 */
#include "files/rename.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <stop_token>
#include <utility>

#include "batch/relocate.hpp"
#include "core/text.hpp"
#include "files/targets.hpp"
#include "files/trash.hpp"
#include "operations/stamps.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

namespace {

std::unexpected<Error> refused(std::string_view message) { return fail(Error(std::string(message))); }

// Whether the item at `listed.path` is still the one the preview showed: its own metadata only, as an
// entry stamp without descendants compares it.
Result<void> unchanged_since_preview(vfs::FileSystem& fs, const vfs::FileMeta& listed) {
  return operations::EntryStamp::of_entry(listed).check(fs, listed.path, {});
}

}  // namespace

Result<Outcome> rename_item(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::string& name, const std::string& new_name, operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations, "Renaming “" + name + "”");
  if (!guard) return fail(Error::cancelled());
  auto targets = entries(backend, pane, tab_id, {name});
  if (!targets) return fail(targets.error());
  // `entries` fails or gives one entry per requested name, so a single name leaves exactly one
  // here.
  const vfs::FileMeta& item = targets->entries.front();

  auto& router = *backend.router;
  const router::Location at(item.path.str());
  auto parent = router.entry_parent_location(at);
  if (!parent) return refused(batch::kRootRename);
  if (!router.capabilities(*parent).write) return refused(kReadOnly);
  auto destination = router.join(*parent, new_name);
  if (!destination) return fail(destination.error());
  if (auto done = router.rename_listed(item, *destination, {}); !done) return fail(done.error());

  // Recorded only once the rename has succeeded. The label takes `item.name` because `name` may be
  // a search reference.
  backend.operations.record_undo("Rename “" + item.name + "” to “" + new_name + "”",
                                 operations::UndoOp::moved(router, {{at, *destination}}));

  operations::RefreshScope scope;
  scope.locations = {at, std::move(*destination)};
  return outcome(backend, std::move(scope), {new_name}, {});
}

Result<batch::Plan> preview_rename(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                   const std::vector<std::string>& names, const std::vector<std::string>& new_names) {
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return fail(targets.error());
  auto rows = batch::plan(*backend.router, targets->entries, new_names);
  if (!rows) return fail(rows.error());

  batch::Plan plan{batch::plan_id(), std::move(*rows)};
  // The temporary lock ends with this statement, so the plans are not locked while the rows are
  // worked out.
  batch::keep(*backend.rename_plans.lock(), plan);
  return plan;
}

Result<Outcome> rename_batch(state::Backend& backend, const std::string& id, operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations, "Renaming items");
  if (!guard) return fail(Error::cancelled());
  std::optional<batch::Plan> plan;
  {
    auto plans = backend.rename_plans.lock();
    // Found, moved out and erased under one lock: a second call with the same id finds nothing and
    // is refused. The lock ends with the block, before any item is checked or moved.
    if (auto found = plans->find(id); found != plans->end()) {
      plan = std::move(found->second);
      plans->erase(found);
    }
  }
  if (!plan) return refused(kPlanExpired);
  const auto& rows = plan->rows;
  if (rows.empty()) return refused(kUnresolved);
  for (const auto& row : rows)
    if (row.error) return refused(kUnresolved);

  // Counts for the undo label alone: of three rows where one keeps its path, the label says 2
  // items, yet all three are checked and handed on.
  std::size_t changing = 0;
  for (const auto& row : rows)
    if (row.target != row.file.path) ++changing;

  auto& router = *backend.router;
  // Every row is checked before the first move, so one changed item refuses the batch while
  // nothing has moved.
  for (const auto& row : rows)
    if (auto same = unchanged_since_preview(router, row.file); !same) return fail(same.error());

  std::vector<batch::Move> moves;
  // Runs parallel to `moves`: `listed[i]` is the record of the item that `moves[i]` starts from.
  std::vector<vfs::FileMeta> listed;
  moves.reserve(rows.size());
  listed.reserve(rows.size());
  for (const auto& row : rows) {
    moves.push_back({row.file.path, row.target});
    listed.push_back(row.file);
  }
  batch::Relocation relocation = batch::relocate(router, moves, backend.operations.journals, &listed);

  operations::UndoOp::Pairs placed;
  placed.reserve(relocation.paths.size());
  // Pairs each start with the place the relocation reports for it now, not with the planned
  // target, because a relocation with errors is recorded for undo as well.
  for (const auto& p : relocation.paths) placed.emplace_back(p.start, p.current);
  backend.operations.record_undo("Rename " + items(changing), operations::UndoOp::renamed(router, placed));

  std::vector<std::string> names;
  // After any error no new names are answered, though the refresh below still covers both paths of
  // every row.
  if (relocation.errors.empty())
    for (const auto& row : rows) names.push_back(row.new_name);

  operations::RefreshScope scope;
  for (const auto& row : rows) {
    scope.paths.push_back(row.file.path);
    scope.paths.push_back(row.target);
  }
  return outcome(backend, std::move(scope), std::move(names), std::move(relocation.errors));
}

}  // namespace tovrel::files
