#pragma once
// Renames that never replace an existing entry. Both block the calling thread.
#include <string>

#include "core/result.hpp"

namespace tovrel::platform::filesystem {

// The kernel's no-replace rename (renameat2 with RENAME_NOREPLACE): an existing `to` fails with
// EEXIST and is left alone. A file system that refuses the flag gives its own error; nothing else is
// tried.
Result<void> rename_no_replace(const std::string& from, const std::string& to);
// The same between entries of open folders: `from` in the folder `from_dir`, `to` in `to_dir` (either
// may be AT_FDCWD for a path).
Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

}  // namespace tovrel::platform::filesystem

namespace tovrel::platform {

// `rename_no_replace`, and on a file system that ignores letter case also a rename that only changes
// the case of the last name (which the kernel refuses because it sees the source itself as the
// target): that one goes through a hidden ".tovrel-rename-XXXXXX" folder beside the source.
Result<void> rename(const std::string& from, const std::string& to);
// The same between two names of the open folder `folder`: the case-only rename goes through a hidden
// folder made in it, and no path is resolved.
Result<void> rename_in(int folder, const std::string& from, const std::string& to);

}  // namespace tovrel::platform
