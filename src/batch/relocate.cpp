#include "batch/relocate.hpp"

#include <optional>

#include "batch/ids.hpp"
#include "batch/journal.hpp"
#include "core/text.hpp"

namespace tovrel::batch {

bool occupied(vfs::FileSystem& fs, const std::string& target, const PathSet& moving, ListingCache& cache,
              std::stop_token stop) {
  if (moving.contains(target)) return false;  // that entry will leave
  if (!fs.exists(target, stop)) return false;

  // The entry found may be a moving one under a case-insensitive file system: then only an entry named
  // exactly like the target takes it.
  const std::string lowered = text::to_lower(target);
  bool same_but_case = false;
  for (const auto& path : moving) {
    if (text::to_lower(path) == lowered) {
      same_but_case = true;
      break;
    }
  }
  if (!same_but_case) return true;

  // The folder the target is named in, not the one a link there points into.
  auto folder = fs.entry_parent(target);
  if (!folder) return true;
  auto name = fs.file_name(target);
  if (!name) return true;

  auto cached = cache.find(*folder);
  if (cached == cache.end()) {
    auto listed = fs.list_dir(*folder, stop);
    if (!listed) return true;
    std::unordered_set<std::string> names;
    for (const auto& entry : *listed) names.insert(entry.name);
    cached = cache.emplace(*folder, std::move(names)).first;
  }
  return cached->second.contains(*name);
}

Relocation relocate(vfs::FileSystem& fs, const std::vector<Move>& moves, const JournalFolder& journal_folder,
                    const std::vector<vfs::FileMeta>* listed) {
  // Takes the entry of move `i` away from its old name: the entry that was listed, when records are given.
  // Later renames move it by the hidden name this relocation gave it, without a check that could only
  // leave it stranded under that name.
  auto leave = [&](std::size_t i, const std::string& to) -> Result<void> {
    if (!listed) return fs.rename(moves[i].from, to, {});
    return fs.rename_listed((*listed)[i], to, {});
  };

  Relocation out;
  out.paths.reserve(moves.size());
  for (const auto& m : moves) out.paths.push_back({m.from, m.from});

  // Validation: nothing is renamed when any target is claimed twice or taken.
  PathSet moving;
  for (const auto& m : moves) moving.insert(m.from);
  PathSet claimed;
  ListingCache cache;
  for (const auto& m : moves) {
    if (!claimed.insert(m.to).second || occupied(fs, m.to, moving, cache)) {
      out.errors.push_back("Rename target is occupied: " + m.to);
      return out;
    }
  }

  // Every temporary name is chosen before anything moves, so that the journal names them all.
  std::vector<std::optional<std::string>> temporary(moves.size());
  std::vector<JournalEntry> entries;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& m = moves[i];
    if (m.from == m.to) continue;
    // Beside the entry in the folder it is named in: a link's temporary name never goes near its target.
    auto folder = fs.entry_parent(m.from);
    if (!folder) {
      out.errors.emplace_back(kRootRename);
      return out;
    }
    auto temp = fs.join(*folder, temporary_name());
    if (!temp) {
      out.errors.push_back(temp.error().message);
      return out;
    }
    temporary[i] = *temp;
    entries.push_back({m.from, std::move(*temp), m.to});
  }
  if (entries.empty()) return out;

  std::optional<Journal> journal;
  if (!journal_folder.path.empty()) {
    auto begun = Journal::begin(journal_folder.path, entries);
    if (!begun) {
      out.errors.push_back("Cannot write the rename journal: " + begun.error().message);
      return out;
    }
    journal.emplace(std::move(*begun));
  }
  auto mark = [&](JournalPhase phase) -> bool {
    if (!journal) return true;
    if (auto r = journal->mark(phase); !r) {
      out.errors.push_back(r.error().message);
      return false;
    }
    return true;
  };

  // Phase one: every entry away from its old name, to its temporary name in its own folder.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (!temporary[i]) continue;
    if (auto r = leave(i, *temporary[i]); !r) {
      out.errors.push_back(r.error().message);
      break;
    }
    out.paths[i].current = *temporary[i];
  }

  // Phase two: every entry onto its new name. Each one not yet there sits under a temporary name that
  // nothing else claims, so no target is held by an entry still to leave.
  bool reached_targets = false;
  if (out.errors.empty() && mark(JournalPhase::onto)) {
    reached_targets = true;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      auto& current = out.paths[i].current;
      if (current == moves[i].to) continue;
      if (auto r = fs.rename(current, moves[i].to, {}); !r) {
        out.errors.push_back(r.error().message);
        break;
      }
      current = moves[i].to;
    }
  }

  if (out.errors.empty()) {
    if (journal) journal->finish();
    return out;
  }

  // Roll-back, first to the temporary names, so that no starting name is still held by another entry
  // when the second pass puts the entries back on them. No failure of a move stops either pass; a
  // journal that cannot say which pass runs stops the roll-back, leaving the rest to the next start.
  if (reached_targets) {
    if (!mark(JournalPhase::back)) return out;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      auto& place = out.paths[i];
      if (!temporary[i] || place.current == *temporary[i] || place.current == place.start) continue;
      if (auto r = fs.rename(place.current, *temporary[i], {}); !r) {
        out.errors.push_back("Rollback: " + r.error().message);
        continue;
      }
      place.current = *temporary[i];
    }
    if (!mark(JournalPhase::away)) return out;
  }
  for (auto& place : out.paths) {
    if (place.current == place.start) continue;
    if (auto r = fs.rename(place.current, place.start, {}); !r) {
      out.errors.push_back("Recovery pending at " + place.current + ": " + r.error().message);
      continue;
    }
    place.current = place.start;
  }
  // The journal stays while an entry is still under its temporary name, for the next start to bring home.
  bool pending = false;
  for (std::size_t i = 0; i < moves.size(); ++i)
    if (temporary[i] && out.paths[i].current == *temporary[i]) pending = true;
  if (journal && !pending) journal->finish();
  return out;
}

}  // namespace tovrel::batch
