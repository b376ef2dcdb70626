#include "files/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <tuple>
#include <utility>

#include "core/bounded.hpp"
#include "files/targets.hpp"
#include "operations/refresh_scope.hpp"
#include "operations/stamps.hpp"
#include "operations/task.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "platform/os_error.hpp"
#include "router/location.hpp"
#include "transfer/move_removal.hpp"
#include "vfs/listed.hpp"

namespace tovrel::files::transfers {

namespace jobs = operations::jobs;
using operations::EntryStamp;
using operations::UndoStep;

namespace {

bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

bool moving(state::ClipboardOp op) { return op == state::ClipboardOp::cut; }

// The staging folder of a replacement (only the local disk replaces): a private work folder held open
// from its making to its removal.
struct Staging {
  router::Location at;
  platform::leftovers::WorkFolder held;
};

UndoQueue restore_step(vfs::TrashReceipt receipt) {
  UndoQueue steps;
  steps.push_back(UndoStep{UndoStep::Trashed{std::move(receipt)}});
  return steps;
}

// Measurements that run at once.
constexpr std::size_t kMeasuring = 8;

}  // namespace

std::vector<std::uint64_t> measure_each(router::VfsRouter& router, const std::vector<router::Location>& sources,
                                        std::stop_token stop) {
  std::vector<std::uint64_t> bytes(sources.size(), 0);
  core::for_each_bounded(sources.size(), kMeasuring, [&](std::size_t i) {
    if (!sources[i].text().empty()) bytes[i] = router.tree_size(sources[i], stop).bytes;
  });
  return bytes;
}

// ---- one item ---------------------------------------------------------------------------------------

namespace {

class Item {
 public:
  Item(state::Backend& backend, const router::Location& source, const router::Location& destination,
       jobs::ConflictPolicy policy, state::ClipboardOp operation, bool allow_stream_loss,
       const std::shared_ptr<vfs::Progress>& progress, const Recorded& recorded)
      : backend_(backend),
        router_(*backend.router),
        source_(source),
        destination_(destination),
        policy_(policy),
        moving_(moving(operation)),
        allow_stream_loss_(allow_stream_loss),
        progress_(progress),
        stop_(progress->stop_token()),
        listed_(recorded.source),
        into_(recorded.destination),
        reviewed_(recorded.reviewed) {}

  ItemResult run() {
    progress_->take_left_out();  // an earlier item's, already reported or failed with it
    auto done = go();
    auto left_out = progress_->take_left_out();
    if (!done) return std::move(done).error();
    // Entries the destination could not hold were left out of a copy that went on without them.
    if (auto* copied = std::get_if<Done>(&*done); copied && !left_out.empty()) {
      std::string all = copied->warning.value_or("");
      for (const auto& sentence : left_out) all += (all.empty() ? "" : "; ") + sentence;
      copied->warning = std::move(all);
    }
    return std::move(*done);
  }

 private:
  Result<ItemResult> go() {
    if (!router_.capabilities(destination_).write) return fail(Error(kDestinationReadOnly));
    if (moving_ && !router_.capabilities(source_).write) return fail(Error(kSourceReadOnly));
    name_ = TRY(router_.file_name(source_));
    auto target = TRY(router_.child(destination_, name_));
    if (target == source_) {
      if (moving_) return ItemResult(Unchanged{});
      return keep_both();
    }
    if (router_.is_within(target, source_)) {
      auto meta = TRY(router_.meta(source_, stop_));
      if (meta.is_dir) return fail(Error(kInsideItself));
    }
    if (!router_.exists(target, stop_)) return plain(target);
    switch (policy_) {
      case jobs::ConflictPolicy::skip: return ItemResult(Skipped{});
      case jobs::ConflictPolicy::keep_both: return keep_both();
      case jobs::ConflictPolicy::merge: return merge(target);
      case jobs::ConflictPolicy::replace: return replace(target);
      case jobs::ConflictPolicy::error: break;
    }
    return fail(Error(target.text() + " already exists"));
  }

  Result<ItemResult> plain(const router::Location& target) {
    if (listed_ && into_) {
      if (moving_)
        TRY(router_.move_listed(*listed_, source_, *into_, destination_, target, progress_, stop_));
      else
        TRY(router_.copy_listed(*listed_, source_, *into_, destination_, target, progress_, allow_stream_loss_, stop_));
    } else if (moving_) {
      TRY(router_.move_item(source_, target, progress_, stop_));
    } else {
      TRY(router_.copy_file_with_options(source_, target, progress_, allow_stream_loss_, stop_));
    }
    return ItemResult(Done{target, std::nullopt, std::nullopt, moving_});
  }

  Result<ItemResult> keep_both() {
    auto free = TRY(router_.free_name(destination_, name_, stop_));
    return plain(TRY(router_.child(destination_, free)));
  }

  // Copies what the target folder lacks, folder by folder; nothing there is overwritten or removed.
  Result<ItemResult> merge(const router::Location& target) {
    auto source_meta = TRY(router_.meta(source_, stop_));
    auto target_meta = TRY(router_.meta(target, stop_));
    TRY(as_reviewed(target.text(), target_meta));
    if (!real_folder(source_meta) || !real_folder(target_meta)) return fail(Error(kMergeNeedsFolders));
    if (moving_) return fail(Error(kMergeNotMove));

    // Each folder pair with the record of the target folder, which the copies into it must still find.
    std::vector<std::tuple<router::Location, router::Location, vfs::FileMeta>> work{{source_, target, target_meta}};
    std::uint32_t colliding = 0;
    std::vector<std::string> problems;
    std::vector<router::Location> created;
    while (!work.empty()) {
      auto [from, into, into_meta] = std::move(work.back());
      work.pop_back();
      if (progress_->cancelled()) {
        problems.emplace_back(kMergeCancelled);
        break;
      }
      auto children = router_.list_dir(from, stop_);
      if (!children) {
        problems.push_back(children.error().message);
        continue;
      }
      for (const auto& child : *children) {
        if (progress_->cancelled()) {
          problems.emplace_back(kMergeCancelled);
          break;
        }
        auto child_target = TRY(router_.child(into, child.name));
        if (router_.exists(child_target, stop_)) {
          auto existing = TRY(router_.meta(child_target, stop_));
          if (real_folder(child) && real_folder(existing))
            work.emplace_back(router::Location(child.path), std::move(child_target), std::move(existing));
          else
            ++colliding;
          continue;
        }
        auto copied = router_.copy_listed(child, into_meta, child_target, progress_, allow_stream_loss_, stop_);
        if (copied)
          created.push_back(std::move(child_target));
        else
          problems.push_back(copied.error().message);
      }
    }

    UndoQueue steps;
    for (auto& entry : operations::UndoOp::created(router_, created).entries)
      for (auto& step : entry.steps) steps.push_back(std::move(step));
    std::optional<std::string> warning;
    if (colliding > 0 || !problems.empty()) {
      std::string joined;
      for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
      warning = "Merge preserved " + std::to_string(colliding) + " colliding entries. " + joined;
    }
    return ItemResult(Done{target, std::move(steps), std::move(warning), false});
  }

  // The recoverable replacement: a staged copy beside the target, swapped in only once the old entry is
  // in the trash with a receipt.
  Result<ItemResult> replace(const router::Location& target) {
    if (!router_.capabilities(target).replace) return fail(Error(kNoReplace));
    if (router_.is_within(source_, target))
      return fail(Error("cannot replace " + target.text() + ": it contains " + source_.text()));
    // The folder that holds the target itself: a link being replaced is not followed.
    auto parent = router_.entry_parent_location(target);
    if (!parent) return fail(Error(kReplaceRoot));
    auto target_stamp = TRY(EntryStamp::capture(router_, target, stop_));
    TRY(as_reviewed(target.text(), target_stamp.meta()));
    auto source_stamp = TRY(EntryStamp::capture(router_, source_, stop_));

    auto made = TRY(make_staging(*parent));
    const router::Location& staging = made.at;
    auto swapped = swap(target, made, target_stamp, source_stamp);

    // The staging folder goes whatever happened, also after a cancel, only through its own handle, so
    // that whatever someone else put under its name meanwhile stays.
    auto removed = made.held.remove();
    if (!swapped) {
      if (!removed)
        return fail(Error(swapped.error().message + "; temporary transfer folder remains at " + staging.text() + ": " +
                          removed.error().message));
      return fail(std::move(swapped).error());
    }
    if (!removed) {
      auto& warning = swapped->warning;
      warning = (warning ? *warning + "; " : std::string()) + "temporary transfer folder remains at " + staging.text() +
                ": " + removed.error().message;
    }
    return ItemResult(std::move(*swapped));
  }

  Result<Staging> make_staging(const router::Location& parent) {
    auto local = parent.local_path();
    if (!local) return fail(Error(kNoReplace));
    platform::Fd dir(::open(local->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(platform::os_error("cannot open", *local, errno));
    auto held = TRY(platform::leftovers::WorkFolder::make(dir.get(), *local, platform::leftovers::kTransfer));
    auto at = TRY(router_.child(parent, held.name()));
    return Staging{std::move(at), std::move(held)};
  }

  // The old target in the trash and its receipt, and the record of the new version that took its name.
  struct Swapped {
    vfs::TrashReceipt receipt;
    EntryStamp fresh;
  };

  Result<Done> swap(const router::Location& target, const Staging& staging, const EntryStamp& target_stamp,
                    const EntryStamp& source_stamp) {
    std::optional<Swapped> swapped;
    Done done{target, UndoQueue{}, std::nullopt, false};
    auto as_copy = [&] {
      done.undo->push_back(UndoStep{UndoStep::Created{target, std::move(swapped->fresh)}});
      done.undo->push_back(UndoStep{UndoStep::Trashed{swapped->receipt}});
    };
    if (!moving_) {
      swapped = TRY(stage_and_swap(target, staging, target_stamp, source_stamp));
      as_copy();
      return done;
    }

    // A move removes its source as every move by copying does: recorded before the staged copy, proved
    // unchanged once the new version is in place, and removed only as recorded, keeping what changed.
    // The move's steps stop with the item until the swap is committed; from then on they run to the end.
    std::stop_source until_swap;
    std::optional<std::stop_callback<std::function<void()>>> linked;
    linked.emplace(stop_, std::function<void()>([&until_swap] { until_swap.request_stop(); }));
    auto stage = [&]() -> Result<void> {
      swapped = TRY(stage_and_swap(target, staging, target_stamp, source_stamp));
      linked.reset();
      return {};
    };
    const transfer::MoveTexts texts{
        "cannot move " + source_.text() + " to " + target.text() + ": ",
        "replacement copied to " + target.text() + "; original preserved: ",
        "replacement copied to " + target.text() + ", but the original could not be removed: ", true};
    const bool tree = source_stamp.descendants().has_value();
    auto moved = listed_ ? router_.move_listed_by_copy(*listed_, source_, tree, stage, texts, until_swap.get_token())
                         : transfer::move_by_copy(router_, source_.text(), tree, stage, texts, until_swap.get_token());
    // Until the swap, a failure is the item's own (the move succeeds only once swapped); after it, the
    // source stays and the warning says why.
    if (!moved && !swapped) return fail(std::move(moved).error());
    if (!moved) {
      done.warning = std::move(moved).error().message;
      as_copy();
      return done;
    }
    done.undo->push_back(UndoStep{UndoStep::Moved{std::move(swapped->fresh), target, source_}});
    done.undo->push_back(UndoStep{UndoStep::Trashed{swapped->receipt}});
    done.source_removed = true;
    return done;
  }

  // The source copied into the staging folder, both ends proved unchanged, the old target into the trash
  // and the copy in its place.
  Result<Swapped> stage_and_swap(const router::Location& target, const Staging& staging, const EntryStamp& target_stamp,
                                 const EntryStamp& source_stamp) {
    auto payload = TRY(router_.child(staging.at, "payload"));
    const bool stream_loss = moving_ ? false : allow_stream_loss_;
    // The local staging folder as it was made: another folder under its name is not written to.
    auto as_made = [&](const vfs::FileMeta& meta, int folder, const char* name) -> Result<void> {
      struct ::stat st {};
      if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !meta.identity ||
          *meta.identity != vfs::Identity{st.st_dev, st.st_ino})
        return fail(Error("temporary transfer folder " + staging.at.text() + " was replaced"));
      return {};
    };
    if (listed_) {
      // The staged copy is read through the entry's listed folder and written into the staging folder
      // as it was made, and the swap below acts on the target and the payload as recorded.
      auto staging_meta = TRY(router_.meta(staging.at, stop_));
      TRY(as_made(staging_meta, staging.held.fd(), "."));
      TRY(router_.copy_listed(*listed_, staging_meta, payload, progress_, stream_loss, stop_));
    } else {
      TRY(router_.copy_file_with_options(source_, payload, progress_, stream_loss, stop_));
    }
    if (auto go_on = progress_->checkpoint(stop_); !go_on) return fail(Error::cancelled());
    TRY(source_stamp.check(router_, source_, stop_));
    TRY(target_stamp.check(router_, target, stop_));
    const vfs::FileMeta payload_meta = TRY(router_.meta(payload, stop_));
    // Only the payload written into the folder made takes the target's place.
    TRY(as_made(payload_meta, staging.held.fd(), "payload"));

    // From here on the old entry must come back or stay recoverable, even when cancelled meanwhile.
    auto receipt = TRY(trash_target(target, target_stamp));
    auto renamed = router_.rename_listed(payload_meta, target, {});
    if (!renamed) {
      auto restored = router_.restore_receipt(receipt, {});
      if (restored) return fail(std::move(renamed).error());
      backend_.operations.record_undo(kRestoreReplaced, {{operations::UndoEntry{restore_step(receipt)}}});
      return fail(Error(renamed.error().message + "; recovery is pending in Undo: " + restored.error().message));
    }
    auto fresh = EntryStamp::capture(router_, target, {});
    if (!fresh) {
      backend_.operations.record_undo(kRestoreReplaced, {{operations::UndoEntry{restore_step(receipt)}}});
      return fail(
          Error("replacement committed at " + target.text() +
                ", but its metadata could not be read; Undo retains the old version: " + fresh.error().message));
    }
    return Swapped{std::move(receipt), std::move(*fresh)};
  }

  // Whether the target is still the entry the conflict review showed, when there was a review: one that
  // changed since, or that the review did not show, is not acted on.
  Result<void> as_reviewed(const std::string& target, const vfs::FileMeta& now) const {
    if (!reviewed_) return {};
    if (!*reviewed_ || !vfs::same_entry(**reviewed_, now, false)) return fail(vfs::changed_entry(target));
    return {};
  }

  // The old target into the trash: while the item works on recorded entries, only while it is still
  // the stamped entry in the folder it was stamped in.
  Result<vfs::TrashReceipt> trash_target(const router::Location& target, const EntryStamp& stamp) {
    if (!into_) return router_.trash_recorded(target, {});
    auto [receipts, errors] = router_.trash_listed_batch({stamp.meta()}, {});
    if (!errors.empty()) return fail(std::move(errors.front()));
    if (receipts.empty()) return fail(Error(target.text() + " could not be moved to the trash"));
    return std::move(receipts.front());
  }

  state::Backend& backend_;
  router::VfsRouter& router_;
  const router::Location& source_;
  const router::Location& destination_;
  jobs::ConflictPolicy policy_;
  bool moving_;
  bool allow_stream_loss_;
  const std::shared_ptr<vfs::Progress>& progress_;
  std::stop_token stop_;
  const vfs::FileMeta* listed_;
  const vfs::FileMeta* into_;
  std::optional<const vfs::FileMeta*> reviewed_;
  std::string name_;
};

}  // namespace

ItemResult transfer_one(state::Backend& backend, const router::Location& source, const router::Location& destination,
                        jobs::ConflictPolicy policy, state::ClipboardOp operation, bool allow_stream_loss,
                        const std::shared_ptr<vfs::Progress>& progress, const Recorded& recorded) {
  return Item(backend, source, destination, policy, operation, allow_stream_loss, progress, recorded).run();
}

// ---- the job ----------------------------------------------------------------------------------------

namespace {

// The policy of one item: its own choice by location, else by file name, else the default.
jobs::ConflictPolicy policy_of(const jobs::TransferPolicy& policy, const std::string& source, const std::string& name) {
  if (const auto* items = policy.per_item(); items && items->choices.contains(source))
    return items->choices.find(source)->second;
  return policy.policy_for(name);
}

std::string job_label(router::VfsRouter& router, bool move, const std::vector<router::Location>& sources) {
  std::string verb = move ? "Moving" : "Copying";
  if (sources.size() != 1) return verb + " " + std::to_string(sources.size()) + " items";
  auto name = router.file_name(sources.front());
  return verb + " \u201c" + (name ? *name : std::string()) + "\u201d";
}

class TransferJob final : public operations::Task {
 public:
  TransferJob(state::Backend& backend, const jobs::TransferPolicy& policy, const std::vector<router::Location>& sources,
              const router::Location& destination, bool move, std::map<std::string, vfs::FileMeta, std::less<>> stamps,
              std::optional<vfs::FileMeta> into,
              std::optional<std::map<std::string, vfs::FileMeta, std::less<>>> reviewed)
      : backend_(backend),
        router_(*backend.router),
        policy_(policy),
        sources_(sources),
        destination_(destination),
        moving_(move),
        stamps_(std::move(stamps)),
        into_(std::move(into)),
        reviewed_(std::move(reviewed)) {}

  Result<operations::Plan> plan(operations::Context& context) override {
    // A source without a name (a root) fails on its turn: it is not walked for nothing.
    std::vector<router::Location> named;
    for (const auto& source : sources_) named.push_back(router_.file_name(source) ? source : router::Location());
    auto bytes = measure_each(router_, named, context.stop());
    operations::Plan plan;
    for (std::size_t i = 0; i < sources_.size(); ++i) plan.items.push_back({sources_[i].text(), bytes[i]});
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& source = sources_[index];
    bool allow_stream_loss = false;
    if (auto choice = policy_.stream_choice_for(source.text())) {
      if (*choice == jobs::StreamChoice::skip) return operations::ItemResult::skipped;
      allow_stream_loss = true;
    }
    // A source without a name (a root) fails as this one item.
    auto name = router_.file_name(source);
    if (!name) return failed(context, name.error().message);
    auto stamp = stamps_.find(source.text());
    if (stamp == stamps_.end()) return failed(context, source.text() + " is no longer available");
    if (auto unchanged = EntryStamp::of_entry(stamp->second).check(router_, source, context.stop()); !unchanged)
      return failed(context, unchanged.error().message);

    auto policy = policy_of(policy_, source.text(), *name);
    auto state_op = moving_ ? state::ClipboardOp::cut : state::ClipboardOp::copy;
    Recorded recorded{&stamp->second, into_ ? &*into_ : nullptr, std::nullopt};
    if (reviewed_) {
      recorded.reviewed = nullptr;
      if (auto target = router_.child(destination_, *name)) {
        if (auto shown = reviewed_->find(target->text()); shown != reviewed_->end()) recorded.reviewed = &shown->second;
      }
    }
    auto result =
        transfer_one(backend_, source, destination_, policy, state_op, allow_stream_loss, context.progress(), recorded);
    if (auto* error = std::get_if<Error>(&result)) return failed(context, error->message);
    if (std::holds_alternative<Skipped>(result)) {
      if (moving_) context.pend(source.text());
      return operations::ItemResult::skipped;
    }
    if (std::holds_alternative<Unchanged>(result)) return operations::ItemResult::processed;

    auto& done = std::get<Done>(result);
    if (auto target_name = router_.file_name(done.target)) names.push_back(std::move(*target_name));
    if (!done.undo) {
      if (moving_)
        moved_.emplace_back(source, done.target);
      else
        created_.push_back(done.target);
    } else if (!done.undo->empty()) {
      per_item_.push_back(operations::UndoEntry{std::move(*done.undo)});
    }
    if (done.warning) context.error(std::move(*done.warning));
    if (moving_ && !done.source_removed) context.pend(source.text());
    return operations::ItemResult::processed;
  }

  void finish(operations::Ending ending, operations::Context& context) override {
    if (ending == operations::Ending::cancelled) context.error(kOperationCancelled);
    context.undo_label(std::string(moving_ ? "Move " : "Copy ") + items(names.size()));
    for (auto& entry : operations::UndoOp::created(router_, created_).entries) context.undo(std::move(entry));
    for (auto& entry : operations::UndoOp::moved(router_, moved_).entries) context.undo(std::move(entry));
    for (auto& entry : per_item_) context.undo(std::move(entry));
  }

  std::vector<std::string> names;

 private:
  // A cancelled copy is counted and left pending without a text of its own. An item that ends while the
  // job is cancelled ends the job too: it and every source after it stay pending, and the job is
  // recorded as cancelled even when this was its last item.
  static Result<operations::ItemResult> failed(operations::Context& context, std::string message) {
    if (message != Error::cancelled().message) context.error(std::move(message));
    if (context.progress()->cancelled()) {
      ++context.progress()->failed;
      return fail(Error::cancelled());
    }
    return operations::ItemResult::failed;
  }

  state::Backend& backend_;
  router::VfsRouter& router_;
  const jobs::TransferPolicy& policy_;
  const std::vector<router::Location>& sources_;
  const router::Location& destination_;
  bool moving_;
  std::map<std::string, vfs::FileMeta, std::less<>> stamps_;
  std::optional<vfs::FileMeta> into_;
  std::optional<std::map<std::string, vfs::FileMeta, std::less<>>> reviewed_;
  std::vector<router::Location> created_;
  operations::UndoOp::Pairs moved_;
  std::vector<operations::UndoEntry> per_item_;
};

}  // namespace

Result<Transferred> transfer(jobs::TransferPolicy policy, operations::AppHandle app, state::Backend& backend,
                             std::string op_id, std::vector<router::Location> sources, router::Location destination,
                             state::ClipboardOp operation, std::stop_token abandon,
                             const std::vector<vfs::FileMeta>& listed,
                             std::optional<std::vector<vfs::FileMeta>> reviewed) {
  auto& router = *backend.router;
  const bool move = moving(operation);
  if (const auto* items = policy.per_item(); items && items->stream_review) {
    if (move || items->stream_review->destination != destination.text()) return fail(Error(kReviewChanged));
  }

  // What each source looked like when it was listed, else what it looks like now; each is checked
  // against it right before its turn, however long the job waits in the queue, and acted on only
  // through the folder it was recorded in. A source that cannot be read is left out.
  jobs::Job job{jobs::Report{}, {}, policy, move};
  job.reviewed = reviewed;
  // The targets the conflict review showed, by location.
  std::optional<std::map<std::string, vfs::FileMeta, std::less<>>> shown;
  if (reviewed) {
    shown.emplace();
    for (auto& target : *reviewed) shown->insert_or_assign(target.path.str(), std::move(target));
  }
  // The job and its outcome carry the locations as given.
  std::vector<router::Location> at = std::move(sources);
  const router::Location into_at = std::move(destination);
  std::map<std::string, vfs::FileMeta, std::less<>> stamps;
  for (const auto& entry : listed) stamps.insert_or_assign(entry.path, entry);
  for (const auto& source : at) {
    if (auto known = stamps.find(source.text()); known != stamps.end()) {
      job.items.push_back(known->second);
      continue;
    }
    auto meta = router.meta(source, {});
    if (!meta) continue;
    job.items.push_back(*meta);
    stamps.insert_or_assign(meta->path, std::move(*meta));
  }
  // The destination folder as it is now: the items go into this folder only. A link put in its place
  // is not written through.
  std::optional<vfs::FileMeta> into;
  if (auto folder = router.meta(into_at, {})) {
    if (folder->is_symlink) return fail(vfs::changed_entry(into_at.text()));
    if (real_folder(*folder)) into = std::move(*folder);
  }

  std::set<std::string> parents;
  for (const auto& source : at)
    if (auto parent = router.entry_parent_location(source)) parents.insert(parent->text());

  auto label = job_label(router, move, at);
  job.report.id = op_id;
  job.report.label = label;
  job.report.destination = into_at.text();
  job.report.source_locations.assign(parents.begin(), parents.end());

  operations::RunOptions options;
  options.id = std::move(op_id);
  options.label = std::move(label);
  options.app = std::move(app);
  options.abandon = std::move(abandon);
  options.items = at.size();
  options.source_locations = job.report.source_locations;
  options.destination = into_at.text();
  options.job = std::move(job);

  TransferJob task(backend, policy, at, into_at, move, std::move(stamps), std::move(into), std::move(shown));
  auto summary = operations::run(backend.operations, task, std::move(options));
  if (summary.error && !summary.error->is_cancelled()) return fail(std::move(*summary.error));
  return Transferred{std::move(task.names), std::move(summary.errors), std::move(summary.undone), std::move(at),
                     into_at};
}

Result<Outcome> outcome_of(state::Backend& backend, state::ClipboardOp operation, Result<Transferred> job) {
  if (!job) return fail(job.error());
  auto scope = operations::RefreshScope::transfer(*backend.router, moving(operation), job->sources, job->destination,
                                                  job->names);
  return outcome(backend, std::move(scope), std::move(job->names), std::move(job->errors));
}

// ---- the conflict preflight ---------------------------------------------------------------------------

Json to_json(const TransferPreflight& p) {
  Json conflicts = Json::array();
  for (const auto& c : p.conflicts) {
    Json one = Json::object();
    one["source"] = vfs::to_json(c.source);
    one["destination"] = vfs::to_json(c.destination);
    one["can_merge"] = c.can_merge;
    conflicts.push_back(std::move(one));
  }
  Json loss = Json::array();
  for (const auto& l : p.stream_loss) {
    Json one = Json::object();
    one["path"] = l.path;
    one["name"] = l.name;
    loss.push_back(std::move(one));
  }
  Json out = Json::object();
  out["destination"] = p.destination;
  out["conflicts"] = std::move(conflicts);
  out["stream_loss"] = std::move(loss);
  out["review"] = p.review ? Json(*p.review) : Json(nullptr);
  return out;
}

Result<TransferPreflight> transfer_preflight(router::VfsRouter& router, const std::vector<router::Location>& sources,
                                             const router::Location& destination, state::ClipboardOp) {
  TransferPreflight out;
  out.destination = destination.text();
  for (const auto& source : sources) {
    auto name = TRY(router.file_name(source));
    auto target = TRY(router.child(destination, name));
    if (target.text() == source.text()) continue;
    // A target that cannot be examined counts as absent.
    if (!router.exists(target, {})) continue;
    auto source_meta = TRY(router.meta(source, {}));
    auto target_meta = TRY(router.meta(target, {}));
    bool can_merge = real_folder(source_meta) && real_folder(target_meta);
    out.conflicts.push_back({std::move(source_meta), std::move(target_meta), can_merge});
  }
  return out;
}

namespace {

std::atomic<std::uint64_t> review_id{0};

// Whether a tab lists the entry at `location` as a link.
bool listed_as_link(state::Backend& backend, const std::string& location) {
  auto slot = backend.state.lock();
  if (!*slot) return false;
  for (const auto* pane : {&(*slot)->left_pane, &(*slot)->right_pane})
    for (const auto& tab : pane->tabs)
      for (const auto& file : tab.files)
        if (file.is_symlink && file.path == location) return true;
  return false;
}

}  // namespace

Result<router::Location> chosen_destination(state::Backend& backend, const router::Location& chosen) {
  auto& router = *backend.router;
  auto canonical = TRY(router.canonical(chosen, {}));
  const std::string given = chosen.stored();
  // SSH servers resolve paths as the disk does, and their tabs list canonical paths too.
  const bool resolves_links = chosen.is_local() || chosen.kind().service == router::Service::ssh;
  if (canonical.text() == given || !resolves_links) return canonical;
  // A link lies on the way: only the chosen entry itself may be one, below a folder reached without any.
  if (auto parent = router.entry_parent_location(chosen); parent && listed_as_link(backend, given)) {
    if (auto folder = router.canonical(*parent, {}); folder && folder->text() == parent->text()) return canonical;
  }
  return fail(vfs::changed_entry(given));
}

void keep_review(state::Backend& backend, TransferPreflight& preflight) {
  if (preflight.conflicts.empty()) return;
  std::vector<vfs::FileMeta> targets;
  for (const auto& conflict : preflight.conflicts) targets.push_back(conflict.destination);
  preflight.review =
      "review-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" + std::to_string(review_id++);
  auto kept = backend.conflict_reviews.lock();
  if (kept->size() >= kKeptReviews) kept->clear();
  kept->insert_or_assign(*preflight.review, std::move(targets));
}

Result<std::optional<std::vector<vfs::FileMeta>>> reviewed_targets(state::Backend& backend,
                                                                   const std::optional<std::string>& review) {
  if (!review) return std::nullopt;
  auto kept = backend.conflict_reviews.lock();
  auto found = kept->find(*review);
  if (found == kept->end()) return fail(Error(kReviewGone));
  auto targets = std::move(found->second);
  kept->erase(found);
  return targets;
}

// ---- history and retry ----------------------------------------------------------------------------------

Result<Outcome> retry(operations::AppHandle app, state::Backend& backend, const std::string& id, std::string op_id) {
  auto refused = [](std::string text) { return fail(Error(std::move(text))); };
  auto job = backend.operations.job(id);
  if (!job) return refused("Operation expired");
  if (!job->report.finished) return refused("Operation is still running");

  auto& router = *backend.router;
  std::vector<std::string> locations(job->report.failed.begin(), job->report.failed.end());
  locations.push_back(job->report.destination);
  if (auto failed = router.connect_all(locations)) return fail(std::move(failed->error));
  std::vector<std::string> sources;
  for (const auto& location : job->report.failed) {
    auto item =
        std::find_if(job->items.begin(), job->items.end(), [&](const vfs::FileMeta& m) { return m.path == location; });
    if (item == job->items.end()) return refused("Source was unavailable when the operation started");
    if (auto unchanged = EntryStamp::of_entry(*item).check(router, router::Location(location), {}); !unchanged)
      return fail(unchanged.error());
    sources.push_back(location);
  }
  if (sources.empty()) return refused("No failed entries to retry");

  auto operation = job->moving ? state::ClipboardOp::cut : state::ClipboardOp::copy;
  auto ran = transfer(job->policy, std::move(app), backend, std::move(op_id),
                      std::vector<router::Location>(sources.begin(), sources.end()),
                      router::Location(job->report.destination), operation, {}, job->items, job->reviewed);
  return outcome_of(backend, operation, std::move(ran));
}

}  // namespace tovrel::files::transfers
