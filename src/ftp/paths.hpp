#pragma once
// Paths of ftp:// locations: every server path and the root folder of a saved server pass here first.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::ftp {

// An absolute slash-separated path without backslashes or control characters, in normalized form ("."
// and empty parts dropped, ".." removing the part before it, never above the root).
Result<std::string> clean_path(std::string_view path);

}  // namespace tovrel::ftp
