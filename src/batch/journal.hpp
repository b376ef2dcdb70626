#pragma once
// The journal of a relocation: a small file in the configuration's "rename-journals" folder that says,
// for every moving entry, its starting path, its temporary path and its target, and how far the
// relocation got. It is written before the first entry moves and removed when the last one has arrived
// (or is back home), so that a process killed in between leaves enough behind for the next start to
// finish the relocation or roll it back: after that, every entry is under its old name or its new name,
// none under a temporary one.
//
// A running relocation holds an advisory lock (flock) on its journal; a journal whose lock is free was
// left behind by a process that ended. How far it got is the file's name, changed by renaming it (the
// lock stays with the file): "<pid>-<n>.away.json" while entries go to their temporary names (or back
// from them to their starting names), "<pid>-<n>.onto.json" once all of them left and they go to their
// targets, "<pid>-<n>.back.json" while entries that reached their targets go back to their temporary
// names after a failure.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::batch {

// Where relocations write their journals; an empty folder writes none (tests of the relocation alone).
struct JournalFolder {
  std::filesystem::path path;
};

struct JournalEntry {
  std::string from;
  std::string temporary;
  std::string to;
  bool operator==(const JournalEntry&) const = default;
};

enum class JournalPhase { away, onto, back };

// One relocation's journal, written and locked. Closing it without `finish` (the destructor) lets go of
// the lock and leaves the file for the next start.
class Journal {
 public:
  // Writes the journal of `entries` in the "away" phase under a fresh name in `folder` (created when
  // missing) and makes it durable before answering. Errors: the system's, with the path.
  static Result<Journal> begin(const std::filesystem::path& folder, const std::vector<JournalEntry>& entries);

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  ~Journal();

  // Records that the relocation entered `phase` (durably, before answering).
  Result<void> mark(JournalPhase phase);
  // Removes the journal: the relocation needs nothing more from it.
  void finish();

  const std::filesystem::path& path() const { return path_; }

 private:
  Journal(std::filesystem::path folder, std::string stem, int fd);
  std::filesystem::path folder_;
  std::string stem_;  // "<pid>-<n>"
  std::filesystem::path path_;
  int fd_ = -1;
};

// Puts the entries of a journal left in `phase` where they belong through `fs`: "away" brings every
// entry still under its temporary name back to its starting path, "onto" takes it on to its target,
// "back" first takes every entry found at its target (its temporary name being free) back to the
// temporary name and then home. Answers the errors of the moves that failed (their entries stay where
// they are); an entry under none of its temporary names counts as settled.
std::vector<std::string> settle(vfs::FileSystem& fs, const std::vector<JournalEntry>& entries, JournalPhase phase);

// What the start-up recovery did.
struct Recovery {
  std::size_t settled = 0;          // journals fully settled and removed
  std::vector<std::string> errors;  // one line per journal kept, with why
};

// Settles every journal of `folder` whose lock is free, through `fs`, and removes those fully settled.
// A journal naming a path `reachable` refuses (a location that start-up does not connect to) is kept
// untouched; so is one whose moves failed. A journal that cannot be read is removed only in the "away"
// phase, where nothing moved before it was complete.
Recovery recover(const std::filesystem::path& folder, vfs::FileSystem& fs,
                 const std::function<bool(std::string_view)>& reachable);

}  // namespace tovrel::batch
