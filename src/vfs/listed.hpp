#pragma once
// Acting on what was listed: the record a listing gave of an entry is its stamp, and an operation that
// takes such a record acts on that entry only while it is still the one the listing showed.
#include <string>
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
// entries)" when there are others. `kept` must not be empty.
Error originals_kept(std::vector<std::string> kept);

}  // namespace tovrel::vfs
