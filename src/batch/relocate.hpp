#pragma once
// Two-phase relocation: applies a list of renames or moves inside one back end so that names can be
// swapped or rotated (a to b, b to c, c to a) although the back end's rename never replaces an entry.
// Every entry first goes to a hidden temporary name in its own folder, then from there to its target;
// when anything fails, everything is put back the same way and what could not be restored is reported.
//
// Everything runs on the caller's thread, one back-end call at a time, without locks of its own:
// keeping other changes of the same folders away while it runs is the caller's business.
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/journal.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::batch {

// One rename or move: both full paths on the same back end.
struct Move {
  std::string from;
  std::string to;
  bool operator==(const Move&) const = default;
};

// Where one moved entry started and where it is now.
struct Placement {
  std::string start;
  std::string current;
  bool operator==(const Placement&) const = default;
};

struct Relocation {
  std::vector<Placement> paths;     // one per move, in input order
  std::vector<std::string> errors;  // in the order they happened; empty when every entry reached its target
};

// Folder path -> the exact names that folder listed; filled on first need and kept for one planning run
// or one relocation.
using ListingCache = std::unordered_map<std::string, std::unordered_set<std::string>>;
// The paths of the entries that will move away.
using PathSet = std::unordered_set<std::string>;

inline constexpr std::string_view kRootRename = "Cannot rename a root";

// Whether `target` is taken by an entry that will not move away. An entry found there that is one of the
// moving entries under another letter case (a case-insensitive file system) counts as free unless its
// folder lists an entry named exactly like the target. Never fails: any back-end failure counts as taken.
bool occupied(vfs::FileSystem& fs, const std::string& target, const PathSet& moving, ListingCache& cache,
              std::stop_token stop = {});

// Moves every entry to its target in two phases through temporary names. Refuses to start, with the one
// error "Rename target is occupied: <to>", when two moves claim one target or a target is taken. After a
// failure, every entry is moved back to its starting path ("Rollback: ..." and "Recovery pending at
// <path>: ..." report what could not be). Never fails as a whole; the current paths always say where the
// entries are. It takes no cancellation: a relocation that began is always finished or rolled back.
// With a journal folder, every temporary name is written to a journal there before the first entry
// moves (batch/journal.hpp), so that the next start finishes or rolls back a relocation whose process
// was killed; a journal that cannot be written refuses the relocation with "Cannot write the rename
// journal: ...". A journal stays behind only while an entry is left under its temporary name.
// With `listed` (the record a listing gave of each move's entry, in the order of the moves), every
// rename of an entry away from its old name acts only while the entry is still the one listed
// (`rename_listed`).
Relocation relocate(vfs::FileSystem& fs, const std::vector<Move>& moves, const JournalFolder& journal = {},
                    const std::vector<vfs::FileMeta>* listed = nullptr);

}  // namespace tovrel::batch
