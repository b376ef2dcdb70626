#pragma once
// What the file operations of the local back end share with other modules: the rename that never
// replaces.
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.hpp"
#include "vfs/stream.hpp"

namespace tovrel::local {

// Renames without ever replacing an existing `to` (platform::rename, on the runtime). The error is the
// system's own (its os_code tells the kind, e.g. EXDEV across file systems), not yet a sentence; a
// failed runtime task gives "background task failed".
Result<void> rename_without_replacing(const std::string& from, const std::string& to, std::stop_token stop = {});

// The back end's reader of an open regular file (read ahead on the runtime) and its writer of an open
// file (written on the caller's thread on a local disk or in memory, else behind); each takes the
// descriptor over.
std::unique_ptr<vfs::Reader> file_reader(int fd);
std::unique_ptr<vfs::Writer> file_writer(int fd);

}  // namespace tovrel::local
