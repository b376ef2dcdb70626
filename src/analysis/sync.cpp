/*
 * Copies selected rows of a stored comparison into the destination tree as one operation. apply
 * hands a SyncTask to operations::run; plan takes the comparison out of the store, narrows the
 * selection to accepted_ and validates each row, and step then transfers one row per plan item.
 * accepted_, sources_, targets_ and the plan's items share one order, so an index means the same
 * row in all four. They must not be reordered or filtered once they are filled.
 */
#include "analysis/sync.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

#include "analysis/inventory.hpp"
#include "files/transfers.hpp"
#include "operations/stamps.hpp"
#include "operations/task.hpp"

namespace tovrel::analysis {

namespace {

namespace jobs = operations::jobs;
using operations::EntryStamp;

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty string gives one empty piece.
// The result therefore has at least one element, which check_target relies on when it calls
// back().
std::vector<std::string> split(const std::string& relative) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    auto at = relative.find('/', from);
    out.push_back(relative.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// A single name that cannot leave its folder.
bool normal_name(const std::string& name) {
  // Slashes need no test here, because split has already cut the path at each of them.
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

// Rows that fail this are dropped from the selection without an error. validate and step
// dereference row.source without a test because this has held for each accepted row.
bool applicable(const Difference& row) {
  return row.source && (row.status == "missing" || row.status == "different" || row.status == "type_conflict");
}

// Keeps references to the store, the id and the selection, so the caller's arguments must outlive
// the task. apply meets this by running it within its own frame.
class SyncTask final : public operations::Task {
 public:
  SyncTask(state::Backend& backend, Comparisons& store, const std::string& id,
           const std::vector<std::uint64_t>& selected)
      : backend_(backend), router_(*backend.router), store_(store), id_(id), selected_(selected) {}

  Result<operations::Plan> plan(operations::Context& context) override {
    // Set before the first possible failure, so that apply and finish can tell a cancel during or
    // after planning from one that came before it.
    planned_ = true;
    auto taken = store_.take(id_);
    if (!taken) return fail(Error(kExpired));
    // The whole comparison is kept, not just the selected rows: validate looks through all its
    // rows to find what lies below a folder.
    comparison_ = std::move(*taken);
    const auto& c = comparison_;
    source_root_ = router::Location(c.source_root);
    destination_root_ = router::Location(c.destination_root);
    if (c.status != "complete") return fail(Error(kNotComplete));
    TRY(not_nested(context));
    if (!router_.capabilities(destination_root_).write) return fail(Error("this location is read-only"));

    std::vector<Difference> rows;
    std::set<std::uint64_t> seen;
    for (auto index : selected_) {
      // One index out of range refuses the whole selection. A selection of 3, 1, 3 yields rows 3
      // and 1, in that order.
      if (index >= c.rows.size()) return fail(Error(kInvalidEntry));
      if (seen.insert(index).second) rows.push_back(c.rows[index]);
    }
    std::erase_if(rows, [](const Difference& row) { return !applicable(row); });
    // A folder's relative path is shorter than that of anything below it, so after this sort a
    // folder is accepted before the loop below tests its contents.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Difference& a, const Difference& b) { return a.relative.size() < b.relative.size(); });
    for (auto& row : rows) {
      // Copying a real folder brings its contents along, so selected rows below it are dropped.
      // The added slash keeps "photos" from covering "photos2/x" while it still covers "photos/x".
      bool covered = std::any_of(accepted_.begin(), accepted_.end(), [&](const Difference& folder) {
        return real_folder(*folder.source) && row.relative.starts_with(folder.relative + "/");
      });
      if (!covered) accepted_.push_back(std::move(row));
    }

    for (const auto& row : accepted_) {
      sources_.emplace_back(row.source->path.str());
      targets_.emplace_back(row.target);
    }
    for (std::size_t i = 0; i < accepted_.size(); ++i) TRY(validate(accepted_[i], targets_[i], context));

    operations::Plan plan;
    plan.undo_label = kSyncUndo;
    auto sizes = files::transfers::measure_each(router_, sources_, context.stop());
    for (std::size_t i = 0; i < accepted_.size(); ++i) {
      plan.items.push_back({sources_[i].text(), sizes[i]});
      // The scope collects the places the sync touches; apply passes it on to files::outcome for
      // the refresh. The trash is included because replaced entries end up there.
      context.scope().locations.push_back(targets_[i]);
    }
    context.scope().include_trash = true;
    return plan;
  }

  // Only a cancel is returned as an error. A copy that fails for another reason leaves its message
  // in the context and ends as a failed item.
  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& row = accepted_[index];
    if (context.progress()->cancelled()) return fail(Error::cancelled());
    auto parent = router_.entry_parent_location(targets_[index]);
    if (!parent) {
      context.error(kInvalidTarget);
      return operations::ItemResult::failed;
    }
    // Replacement is requested only where the comparison saw a destination entry. A row without
    // one asks for an error on conflict, in case something has appeared there since validate ran.
    auto policy = row.destination ? jobs::ConflictPolicy::replace : jobs::ConflictPolicy::error;
    auto result = files::transfers::transfer_one(backend_, sources_[index], *parent, policy, state::ClipboardOp::copy,
                                                 false, context.progress());
    if (auto* error = std::get_if<Error>(&result)) {
      // A cancel may surface as some other error from the interrupted copy, so the progress is
      // asked as well. The item is counted as failed here because no ItemResult is returned for
      // it.
      if (error->is_cancelled() || context.progress()->cancelled()) {
        ++context.progress()->failed;
        return fail(Error::cancelled());
      }
      context.error(error->message);
      return operations::ItemResult::failed;
    }
    if (std::holds_alternative<files::transfers::Skipped>(result)) return operations::ItemResult::skipped;
    // An unchanged entry counts as processed but adds neither a name nor an undo entry, as nothing
    // was written for it.
    if (std::holds_alternative<files::transfers::Unchanged>(result)) return operations::ItemResult::processed;
    auto& done = std::get<files::transfers::Done>(result);
    names.push_back(row.source->name);
    // There are three cases: a filled undo is recorded, an empty one means there is nothing to
    // record, and a missing one is made up from the created target.
    if (done.undo) {
      if (!done.undo->empty()) context.undo(operations::UndoEntry{std::move(*done.undo)});
    } else {
      for (auto& entry : operations::UndoOp::created(router_, {done.target}).entries) context.undo(std::move(entry));
    }
    if (done.warning) context.error(std::move(*done.warning));
    return operations::ItemResult::processed;
  }

  void finish(operations::Ending ending, operations::Context& context) override {
    // Without a plan, apply returns the cancel itself as the failure, so the message is only
    // needed once planning has begun.
    if (ending == operations::Ending::cancelled && planned_) context.error(kSyncCancelled);
  }

  bool planned() const { return planned_; }
  std::vector<std::string> names;

 private:
  // The roots as they resolve now must not contain each other, also through a link.
  Result<void> not_nested(operations::Context& context) {
    auto source = TRY(router_.canonical(source_root_, context.stop()));
    auto destination = TRY(router_.canonical(destination_root_, context.stop()));
    if (router_.is_within(source, destination) || router_.is_within(destination, source)) return fail(Error(kNested));
    return {};
  }

  // The row's target must be its relative path below the destination root, made of single names.
  Result<void> check_target(const Difference& row) {
    // This local list hides the task's public names. Its last element must equal the source's name
    // because step gives transfer_one only the parent folder, not the name the target should have.
    auto names = split(row.relative);
    if (!std::all_of(names.begin(), names.end(), normal_name) || names.back() != row.source->name)
      return fail(Error(kInvalidTarget));
    const router::Location& root = destination_root_;
    router::Location expected = root;
    // The target is rebuilt from the root, one name at a time, and must match the stored text
    // exactly. The root itself and anything outside it are refused as well.
    for (const auto& name : names) expected = TRY(router_.join(expected, name));
    if (expected.text() != row.target || expected.text() == comparison_.destination_root ||
        !router_.is_within(expected, root))
      return fail(Error(kInvalidTarget));
    return {};
  }

  // `target` is the row's target, parsed.
  Result<void> validate(const Difference& row, const router::Location& target, operations::Context& context) {
    auto stop = context.stop();
    TRY(EntryStamp::of_entry(*row.source).check(router_, row.source->path, stop));
    if (real_folder(*row.source)) {
      auto fresh = inventory(router_, row.source->path, context.progress());
      const std::string prefix = row.relative + "/";
      std::vector<const Difference*> below;
      // Every compared source entry below the folder is gathered, whether selected or not, since
      // the copy of the folder takes them all.
      for (const auto& other : comparison_.rows)
        if (other.source && other.relative.starts_with(prefix)) below.push_back(&other);
      // Equal counts alone prove little: with one of five files deleted and another added there
      // are still five. The stamp check of the deleted file then fails, so the two tests together
      // catch both changes.
      if (fresh.status != "complete" || fresh.entries.size() != below.size()) return fail(Error(kSourceFolderChanged));
      for (const auto* other : below)
        TRY(EntryStamp::of_entry(*other->source).check(router_, other->source->path, stop));
    }
    if (row.destination)
      TRY(EntryStamp::of_entry(*row.destination).check(router_, row.destination->path, stop));
    else if (router_.exists(target, stop))
      return fail(Error(kDestinationChanged));
    TRY(check_target(row));
    auto parent = router_.entry_parent_location(target);
    if (!parent) return fail(Error(kInvalidTarget));
    // This runs before any copy is made, so the parent has to exist already. Rows below a selected
    // real folder do not get here, as plan has dropped them.
    auto folder = router_.meta(*parent, stop);
    if (!folder) return fail(Error(kMissingParent));
    if (!real_folder(*folder)) return fail(Error(kNoSymlinkTraversal));
    if (row.destination && !router_.capabilities(target).replace) return fail(Error(kNoRecoverableReplace));
    return {};
  }

  state::Backend& backend_;
  router::VfsRouter& router_;
  Comparisons& store_;
  const std::string& id_;
  const std::vector<std::uint64_t>& selected_;
  Comparison comparison_;
  router::Location source_root_, destination_root_;
  std::vector<Difference> accepted_;
  std::vector<router::Location> sources_, targets_;  // of the accepted rows, parsed
  bool planned_ = false;
};

}  // namespace

Result<files::Outcome> apply(state::Backend& backend, Comparisons& store, const std::string& id,
                             const std::vector<std::uint64_t>& selected, std::string op_id, operations::AppHandle app,
                             std::stop_token abandon) {
  SyncTask task(backend, store, id, selected);
  operations::RunOptions options;
  options.id = std::move(op_id);
  options.label = kSyncLabel;
  options.app = std::move(app);
  options.abandon = std::move(abandon);
  auto summary = operations::run(backend.operations, task, std::move(options));
  if (summary.error) {
    // Errors other than a cancel are returned as they are. A cancel after planning began falls
    // through, because copies may already have been made and must be reported.
    if (!summary.error->is_cancelled()) return fail(*summary.error);
    if (!task.planned()) return fail(*summary.error);
  }
  // Names and errors are copied, not moved, because the fallback below needs the originals if the
  // refresh fails.
  auto names = task.names;
  auto errors = summary.errors;
  auto refreshed = files::outcome(backend, std::move(summary.scope), std::move(names), std::move(errors));
  if (refreshed) return std::move(*refreshed);
  // The copies and their undo step are made: the refresh failure is one more error of the outcome.
  files::Outcome out;
  {
    // The inner block releases the lock as soon as the state has been read.
    auto slot = backend.state.lock();
    if (*slot) out.state = state::AppUpdate::with_deltas(**slot, {}, {});
  }
  out.names = std::move(task.names);
  out.errors = std::move(summary.errors);
  out.errors.push_back(refreshed.error().message);
  return out;
}

}  // namespace tovrel::analysis
