#pragma once
// Reading a whole file.
#include <string>

#include "core/result.hpp"

namespace tovrel::platform {

// The file's bytes; an error carries the system's error text and number (os_code), so callers can
// tell a missing file (ENOENT) from other failures and word their own message.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace tovrel::platform
