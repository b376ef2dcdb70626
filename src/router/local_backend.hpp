#pragma once
// The one place that makes the local back end the router is built over.
#include <optional>
#include <string>

#include "vfs/file_system.hpp"

namespace tovrel::router {

// A new local back end without a folder watcher (the setup step builds its own, with the watcher, and
// hands it to `VfsRouter::create`).
vfs::FileSystemPtr make_local_backend();

// The address of the phone, camera or network share (a GVfs mount) that the local path lies on, e.g.
// "smb://nas/photos/"; absent for any other path.
std::optional<std::string> device_uri(const std::string& path);

}  // namespace tovrel::router
