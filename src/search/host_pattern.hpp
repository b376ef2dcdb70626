#pragma once
// The content phrase as a byte-oriented extended regular expression for a server's own line search,
// which knows neither case folding nor the accent groups: the literal phrase, and when the search
// ignores case also every case and accent variant of each character.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::search {

// The pattern for `content`. A phrase holding a NUL character cannot be passed to a program and is
// refused.
Result<std::string> host_pattern(std::string_view content, bool insensitive);

// The arguments that hand `pattern` to the server's grep: always after "-e", so that a pattern that
// begins with "-" is never read as an option.
std::vector<std::string> grep_pattern_arguments(const std::string& pattern);

}  // namespace tovrel::search
