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

// The bytes of a regular file of at most `limit` bytes, read without waiting on anything else: a FIFO,
// a device or a socket at the path is refused without being read ("not a regular file"; a folder gives
// the system's EISDIR), and so is a larger file ("larger than {limit in KiB} KiB"), before it is read
// when its size says so and as soon as more than `limit` bytes arrive when it grows meanwhile (that
// refusal carries EFBIG). A failure of the system carries its text and number (os_code), as
// read_whole_file's do.
Result<std::string> read_regular_file(const std::string& path, std::size_t limit);

}  // namespace tovrel::platform
