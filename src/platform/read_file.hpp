#pragma once
// Reading a whole file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace tovrel::platform {

// The file's bytes; an error carries the system's error text and number (os_code), so callers can
// tell a missing file (ENOENT) from other failures and word their own message. Reading stops once
// `limit` bytes are read, so that a caller with a size limit can ask for one byte more than it takes.
Result<std::string> read_whole_file(const std::string& path, std::size_t limit = SIZE_MAX);

}  // namespace tovrel::platform
