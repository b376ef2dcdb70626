/*
 * Compares a fresh record of an entry with its stamp, and words the error for entries that no
 * longer match. KeptOriginals gathers the paths a removal leaves behind; outcome passes the named
 * ones to originals_kept, and first_kept reads the first back from the error's list.
 */
#include "vfs/listed.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tovrel::vfs {

namespace {

bool real_folder(const FileMeta& m) { return m.is_dir && !m.is_symlink; }

}  // namespace

bool same_entry(const FileMeta& stamped, const FileMeta& current, bool ignore_folder_time) {
  if (stamped.identity && current.identity != stamped.identity) return false;
  if (stamped.is_dir != current.is_dir || stamped.is_symlink != current.is_symlink || stamped.size != current.size)
    return false;
  // Adding or removing a child alters a folder's own modification time, so a caller can have that
  // difference ignored; a symlink to a folder is still tested.
  if (!(ignore_folder_time && real_folder(current)) && stamped.modified != current.modified) return false;
  return stamped.mode == current.mode && stamped.child_count == current.child_count;
}

Error changed_entry(const std::string& path) {
  return Error(text::lossy_utf8(path) +
               " changed since its metadata was captured; leave it intact and review the change before retrying");
}

Error originals_kept(std::vector<std::string> kept) {
  std::sort(kept.begin(), kept.end());
  std::string message = changed_entry(kept.front()).message + "; original kept";
  if (kept.size() > 1) message += " (with " + std::to_string(kept.size() - 1) + " more changed or new entries)";
  Error error(std::move(message));
  error.kept = std::move(kept);
  return error;
}

std::optional<Error> first_kept(const Error& error) {
  if (error.kept.empty()) return std::nullopt;
  return changed_entry(error.kept.front());
}

void KeptOriginals::changed(const std::string& path) {
  named_.push_back(path);
  staying_.insert(path);
}

void KeptOriginals::holds(const std::string& folder, const std::vector<std::string>& members) {
  // changed also puts the member in staying_, so a repeated path is named once here. A subfolder
  // already recorded is skipped, which is why children must be handled before their parent.
  for (const std::string& member : members)
    if (!staying_.contains(member)) changed(member);
  staying_.insert(folder);
}

Result<void> KeptOriginals::outcome(std::string_view prefix) const {
  if (named_.empty()) return {};
  std::vector<std::string> shown;
  shown.reserve(named_.size());
  for (const std::string& path : named_) shown.push_back(std::string(prefix) + path);
  return fail(originals_kept(std::move(shown)));
}

}  // namespace tovrel::vfs
