#pragma once
// System error texts: the system's description of an error number, then " (os error N)".
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::platform {

std::string os_error_text(int code);
// "{template filled with path}: {os error text}", e.g. os_error("cannot read", path, ENOENT)
// gives "cannot read /x: No such file or directory (os error 2)".
Error os_error(std::string_view what, std::string_view path, int code);

}  // namespace tovrel::platform
