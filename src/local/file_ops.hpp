#pragma once
// What the file operations of the local back end share with other modules: the rename that never
// replaces.
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace tovrel::local {

// Renames without ever replacing an existing `to` (platform::rename, on the runtime). The error is the
// system's own (its os_code tells the kind, e.g. EXDEV across file systems), not yet a sentence; a
// failed runtime task gives "background task failed".
Result<void> rename_without_replacing(const std::string& from, const std::string& to, std::stop_token stop = {});

}  // namespace tovrel::local
