#pragma once
// Removing a folder with everything below it. Blocks the calling thread.
#include <sys/types.h>

#include <string>

#include "core/result.hpp"

namespace tovrel::platform::filesystem {

// Removes the entry at `path`: a folder with everything inside it, anything else (a link too, also one
// to a folder) as the entry itself. The walk goes through open folder handles (openat, unlinkat) and
// never follows a link: an entry that turns into a link while the walk runs is removed as a link. It
// keeps a few folders open however deep the tree goes (FolderWalk), and no path it uses is longer than
// one name.
// Entries that vanish meanwhile are no error. The first failure ends the walk and leaves the rest.
Result<void> remove_tree(const std::string& path);
// The same for the entry `name` of the open folder `at`: nothing outside that folder is reached by a
// path, so a folder above it that is swapped meanwhile changes nothing.
Result<void> remove_tree_at(int at, const std::string& name);
// The same for a folder that must still be the one of device `device` and inode `inode` when it is
// opened: another one under its name is left as it is, with an error.
Result<void> remove_folder_at(int at, const std::string& name, dev_t device, ino_t inode);
// Removes everything inside the open folder `folder` the same way, leaving the folder itself.
Result<void> empty_folder_at(int folder);

}  // namespace tovrel::platform::filesystem
