#pragma once
// Acting on what was listed: the record a listing gave of an entry is its stamp, and an operation that
// takes such a record acts on that entry only while it is still the one the listing showed.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::vfs {

// Whether `current` still matches `stamped`: identity (only when the stamp has one), kind, size,
// modification time (ignored for a real folder when `ignore_folder_time`), mode and child count.
bool same_entry(const FileMeta& stamped, const FileMeta& current, bool ignore_folder_time);

// "{path} changed since its metadata was captured; leave it intact and review the change before
// retrying", the path shown as text.
Error changed_entry(const std::string& path);

// What a guarded removal answers when entries stayed because they changed or appeared meanwhile:
// `changed_entry` of the first by path, "; original kept", and " (with {n} more changed or new
// entries)" when there are others, with the entries themselves, sorted, as the error's `kept`. `kept`
// must not be empty.
Error originals_kept(std::vector<std::string> kept);
// `changed_entry` of the first entry an `originals_kept` error carries; absent for any other error,
// whatever its sentence reads.
std::optional<Error> first_kept(const Error& error);

// What a guarded removal of a moved source leaves in place, as it goes deepest first: the entries that
// changed or appeared (the answer names these), and everything that stays, the folders that hold them
// included.
class KeptOriginals {
 public:
  // An entry that is no longer the one recorded, or that appeared: it stays and is named.
  void changed(const std::string& path);
  // A folder that stays because it still holds `members` (their paths): those not left in place already
  // appeared meanwhile and are named.
  void holds(const std::string& folder, const std::vector<std::string>& members);
  // A folder that stays for a reason of the caller's own, named by the caller when it must be.
  void stays(const std::string& folder) { staying_.insert(folder); }
  bool any_changed() const { return !named_.empty(); }
  // Nothing when nothing changed, else `originals_kept` of what did, each path shown after `prefix`
  // (a server's name and ":", where messages name one).
  Result<void> outcome(std::string_view prefix = {}) const;

 private:
  std::vector<std::string> named_;
  std::unordered_set<std::string> staying_;
};

}  // namespace tovrel::vfs
