#pragma once
// GVfs mounts: the desktop mounts phones, cameras and network shares as folders of the "gvfs" folder
// in the user's runtime folder; each folder's name tells the kind of mount and where it leads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/records.hpp"

namespace tovrel::local {

struct GvfsMount {
  std::string label;  // what the sidebar shows, e.g. "photos on nas"
  std::string uri;    // the mounted location, e.g. "smb://nas/photos/"
  bool removable = false;
  bool operator==(const GvfsMount&) const = default;
};

// Reads one folder name of the GVfs mount folder ("smb-share:server=nas,share=photos"); absent for
// a name that is not a mount this program recognises.
std::optional<GvfsMount> gvfs_mount(std::string_view name);

// The GVfs mount folder: "gvfs" in XDG_RUNTIME_DIR, else in /run/user/<real user id>.
std::string gvfs_folder();

// The mounts in a GVfs mount folder (the default one, or `folder`), in listing order, with zero
// sizes; empty when the folder cannot be listed. Blocking: a stuck GVfs daemon can stall it.
std::vector<vfs::Volume> gvfs_volumes();
std::vector<vfs::Volume> gvfs_volumes(const std::string& folder);

}  // namespace tovrel::local
