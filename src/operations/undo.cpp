#include "operations/undo.hpp"

#include <type_traits>

#include "batch/relocate.hpp"
#include "operations/home.hpp"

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

Result<void> take_back(vfs::FileSystem& fs, UndoStep::Created& step, const batch::JournalFolder&) {
  if (!fs.exists(step.path, {})) return {};  // already gone: nothing to take back
  TRY(step.stamp.check(fs, step.path));
  return fs.trash({step.path}, {});
}

Result<void> take_back(vfs::FileSystem& fs, UndoStep::Moved& step, const batch::JournalFolder&) {
  TRY(step.stamp.check(fs, step.current));
  // A progress of its own, registered nowhere: taking a move back cannot be paused or cancelled.
  return fs.move_item(step.current, step.origin, vfs::Progress::make(), {});
}

Result<void> take_back(vfs::FileSystem& fs, UndoStep::Trashed& step, const batch::JournalFolder&) {
  return fs.restore_receipt(step.receipt, {});
}

Result<void> take_back(vfs::FileSystem& fs, UndoStep::Relocated& step, const batch::JournalFolder& journal) {
  for (const auto& m : step.moves) TRY(m.stamp.check(fs, m.current));

  std::vector<batch::Move> moves;
  moves.reserve(step.moves.size());
  for (const auto& m : step.moves) moves.push_back({m.current, m.origin});
  auto relocation = batch::relocate(fs, moves, journal);
  if (relocation.errors.empty()) return {};

  // Not fully reversed: remember where the items really are, so that a later undo starts from there.
  for (std::size_t i = 0; i < step.moves.size(); ++i) {
    auto& m = step.moves[i];
    const auto& now = relocation.paths[i].current;
    if (now == m.current) continue;
    m.current = now;
    auto stamp = EntryStamp::capture(fs, now);
    if (!stamp) return fail(std::move(stamp).error());
    m.stamp = std::move(*stamp);
  }
  return fail(Error(joined(relocation.errors, "; ")));
}

}  // namespace

Result<void> UndoStep::apply(vfs::FileSystem& fs, const batch::JournalFolder& journal) {
  return std::visit([&fs, &journal](auto& step) { return take_back(fs, step, journal); }, kind);
}

void UndoStep::touched(std::vector<std::string>& out) const {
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
                 [&out](const Trashed& s) { out.push_back(s.receipt.original); },
             },
             kind);
}

UndoOp UndoOp::created(vfs::FileSystem& fs, const std::vector<std::string>& paths, std::stop_token stop) {
  UndoOp op;
  for (const auto& path : paths) {
    if (!fs.capabilities(path).trash) continue;
    auto stamp = EntryStamp::capture(fs, path, stop);
    if (!stamp) continue;
    UndoEntry entry;
    entry.steps.push_back(UndoStep{UndoStep::Created{path, std::move(*stamp)}});
    op.entries.push_back(std::move(entry));
  }
  return op;
}

UndoOp UndoOp::moved(vfs::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& pairs,
                     std::stop_token stop) {
  UndoOp op;
  for (const auto& [from, to] : pairs) {
    auto stamp = EntryStamp::capture(fs, to, stop);
    if (!stamp) continue;
    UndoEntry entry;
    entry.steps.push_back(UndoStep{UndoStep::Moved{std::move(*stamp), to, from}});
    op.entries.push_back(std::move(entry));
  }
  return op;
}

UndoOp UndoOp::renamed(vfs::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& pairs,
                       std::stop_token stop) {
  UndoStep::Relocated step;
  for (const auto& [old_path, new_path] : pairs) {
    if (old_path == new_path) continue;
    auto stamp = EntryStamp::capture(fs, new_path, stop);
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

std::vector<std::string> UndoOp::apply(vfs::FileSystem& fs, const batch::JournalFolder& journal) {
  std::vector<std::string> errors;
  // The last entry first; one item's failure does not keep the others from being taken back.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    while (!entry->steps.empty()) {
      auto r = entry->steps.front().apply(fs, journal);
      if (!r) {
        errors.push_back(std::move(r).error().message);
        break;
      }
      entry->steps.pop_front();
    }
  }
  std::erase_if(entries, [](const UndoEntry& e) { return e.done(); });
  return errors;
}

std::vector<std::string> UndoOp::touched() const {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    for (const auto& step : entry.steps) step.touched(out);
  return out;
}

Result<TakenBack> undo_latest(Home& home, vfs::FileSystem& fs) {
  // Behind running operations; then nothing is recorded until this undo ends.
  auto mutation = home.mutation.acquire(std::stop_token());
  TakenBack out;
  std::optional<std::string> newest;
  {
    auto history = home.undo_history.lock();
    if (history->empty()) return fail(Error(kNothingToUndo));
    // The operation stays in the history while it is taken back.
    auto& record = history->back();
    out.label = record.label;
    out.paths = record.op.touched();
    out.errors = record.op.apply(fs, home.journals);
    if (record.op.entries.empty()) history->pop_back();
    if (!history->empty()) newest = history->back().label;
  }
  home.tell_undo_label(std::move(newest));
  return out;
}

}  // namespace tovrel::operations
