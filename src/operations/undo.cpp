#include "operations/undo.hpp"

#include <type_traits>

#include "batch/relocate.hpp"
#include "operations/home.hpp"
#include "operations/task.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::operations {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

Result<void> take_back(router::VfsRouter& router, UndoStep::Created& step, const batch::JournalFolder&) {
  if (!router.exists(step.path, {})) return {};  // already gone: nothing to take back
  TRY(step.stamp.check(router, step.path));
  return router.trash({step.path.text()}, {});
}

Result<void> take_back(router::VfsRouter& router, UndoStep::Moved& step, const batch::JournalFolder&) {
  TRY(step.stamp.check(router, step.current));
  // A progress of its own, registered nowhere: taking a move back cannot be paused or cancelled.
  return router.move_item(step.current, step.origin, vfs::Progress::make(), {});
}

Result<void> take_back(router::VfsRouter& router, UndoStep::Trashed& step, const batch::JournalFolder&) {
  return router.restore_receipt(step.receipt, {});
}

Result<void> take_back(router::VfsRouter& router, UndoStep::Relocated& step, const batch::JournalFolder& journal) {
  for (const auto& m : step.moves) TRY(m.stamp.check(router, m.current));

  // The relocation works on texts.
  std::vector<batch::Move> moves;
  moves.reserve(step.moves.size());
  for (const auto& m : step.moves) moves.push_back({m.current.text(), m.origin.text()});
  auto relocation = batch::relocate(router, moves, journal);
  if (relocation.errors.empty()) return {};

  // Not fully reversed: remember where the items really are, so that a later undo starts from there.
  for (std::size_t i = 0; i < step.moves.size(); ++i) {
    auto& m = step.moves[i];
    const auto& now = relocation.paths[i].current;
    if (now == m.current.text()) continue;
    m.current = router::Location(now);
    auto stamp = EntryStamp::capture(router, m.current);
    if (!stamp) return fail(std::move(stamp).error());
    m.stamp = std::move(*stamp);
  }
  return fail(Error(joined(relocation.errors, "; ")));
}

}  // namespace

Result<void> UndoStep::apply(router::VfsRouter& router, const batch::JournalFolder& journal) {
  return std::visit([&router, &journal](auto& step) { return take_back(router, step, journal); }, kind);
}

void UndoStep::touched(std::vector<router::Location>& out) const {
  std::visit(Overloaded{
                 [&out](const Created& s) { out.push_back(s.path); },
                 [&out](const Moved& s) {
                   out.push_back(s.current);
                   out.push_back(s.origin);
                 },
                 [&out](const Relocated& s) {
                   for (const auto& m : s.moves) {
                     out.push_back(m.current);
                     out.push_back(m.origin);
                   }
                 },
                 [&out](const Trashed& s) { out.emplace_back(s.receipt.original); },
             },
             kind);
}

UndoOp UndoOp::created(router::VfsRouter& router, const std::vector<router::Location>& paths, std::stop_token stop) {
  UndoOp op;
  for (const auto& path : paths) {
    if (!router.capabilities(path).trash) continue;
    auto stamp = EntryStamp::capture(router, path, stop);
    if (!stamp) continue;
    UndoEntry entry;
    entry.steps.push_back(UndoStep{UndoStep::Created{path, std::move(*stamp)}});
    op.entries.push_back(std::move(entry));
  }
  return op;
}

UndoOp UndoOp::moved(router::VfsRouter& router, const Pairs& pairs, std::stop_token stop) {
  UndoOp op;
  for (const auto& [from, to] : pairs) {
    auto stamp = EntryStamp::capture(router, to, stop);
    if (!stamp) continue;
    UndoEntry entry;
    entry.steps.push_back(UndoStep{UndoStep::Moved{std::move(*stamp), to, from}});
    op.entries.push_back(std::move(entry));
  }
  return op;
}

UndoOp UndoOp::renamed(router::VfsRouter& router, const Pairs& pairs, std::stop_token stop) {
  UndoStep::Relocated step;
  for (const auto& [old_path, new_path] : pairs) {
    if (old_path == new_path) continue;
    auto stamp = EntryStamp::capture(router, new_path, stop);
    if (!stamp) continue;
    step.moves.push_back({new_path, old_path, std::move(*stamp)});
  }
  UndoOp op;
  if (step.moves.empty()) return op;
  UndoEntry entry;
  entry.steps.push_back(UndoStep{std::move(step)});
  op.entries.push_back(std::move(entry));
  return op;
}

namespace {

// Whether the entry's only step takes an item back from the trash.
bool only_trashed(const UndoEntry& entry) {
  return entry.steps.size() == 1 && std::holds_alternative<UndoStep::Trashed>(entry.steps.front().kind);
}

}  // namespace

std::vector<std::string> UndoOp::apply(router::VfsRouter& router, const batch::JournalFolder& journal) {
  std::vector<std::string> errors;
  // The last entry first; one item's failure does not keep the others from being taken back.
  for (auto entry = entries.rbegin(); entry != entries.rend();) {
    // A run of entries that each take an item back from the trash is restored as one batch, in the
    // same order, with an answer for each item.
    auto end = entry;
    while (end != entries.rend() && only_trashed(*end)) ++end;
    if (end - entry > 1) {
      std::vector<vfs::TrashReceipt> receipts;
      receipts.reserve(static_cast<std::size_t>(end - entry));
      for (auto it = entry; it != end; ++it)
        receipts.push_back(std::get<UndoStep::Trashed>(it->steps.front().kind).receipt);
      auto results = router.restore_receipts(receipts, {});
      for (std::size_t i = 0; entry != end; ++entry, ++i) {
        if (results[i])
          entry->steps.pop_front();
        else
          errors.push_back(std::move(results[i]).error().message);
      }
      continue;
    }
    while (!entry->steps.empty()) {
      auto r = entry->steps.front().apply(router, journal);
      if (!r) {
        errors.push_back(std::move(r).error().message);
        break;
      }
      entry->steps.pop_front();
    }
    ++entry;
  }
  std::erase_if(entries, [](const UndoEntry& e) { return e.done(); });
  return errors;
}

std::vector<router::Location> UndoOp::touched() const {
  std::vector<router::Location> out;
  for (const auto& entry : entries)
    for (const auto& step : entry.steps) step.touched(out);
  return out;
}

// The undo as an operation of one item, the newest operation of the history: planned and stepped
// under the mutation lock, which the run takes first, and the history lock, taken for each part.
class UndoTask final : public Task {
 public:
  UndoTask(Home& home, router::VfsRouter& router) : home_(home), router_(router) {}

  Result<Plan> plan(Context&) override {
    auto history = home_.undo_history.lock();
    if (history->empty()) return fail(Error(kNothingToUndo));
    return Plan{{Item{history->back().label, 0}}, "", false};
  }

  Result<ItemResult> step(std::size_t, const Item&, Context&) override {
    std::optional<std::string> newest;
    {
      auto history = home_.undo_history.lock();
      if (history->empty()) return fail(Error(kNothingToUndo));
      // The operation stays in the history while it is taken back.
      auto& record = history->back();
      taken.label = record.label;
      taken.paths = record.op.touched();
      taken.errors = record.op.apply(router_, home_.journals);
      if (record.op.entries.empty()) history->pop_back();
      if (!history->empty()) newest = history->back().label;
    }
    home_.tell_undo_label(std::move(newest));
    return ItemResult::processed;
  }

  void finish(Ending, Context&) override {}

  TakenBack taken;

 private:
  Home& home_;
  router::VfsRouter& router_;
};

Result<TakenBack> undo_latest(Home& home, router::VfsRouter& router, AppHandle app, std::stop_token abandon) {
  RunOptions options;
  {
    auto history = home.undo_history.lock();
    options.label = history->empty() ? "Undo" : "Undo " + history->back().label;
  }
  options.app = std::move(app);
  options.abandon = std::move(abandon);
  // Behind running operations; then nothing is recorded until this undo ends.
  UndoTask task(home, router);
  auto summary = run(home, task, std::move(options));
  if (summary.error) return fail(std::move(*summary.error));
  return std::move(task.taken);
}

}  // namespace tovrel::operations
