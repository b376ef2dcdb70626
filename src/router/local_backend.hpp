#pragma once
// The one place that makes the local back end the router is built over.
#include "vfs/file_system.hpp"

namespace tovrel::router {

// A new local back end without a folder watcher (the setup step builds its own, with the watcher, and
// hands it to `VfsRouter::create`).
vfs::FileSystemPtr make_local_backend();

}  // namespace tovrel::router
