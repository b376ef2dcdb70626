#pragma once
// Percent escapes of URIs.
#include <string>
#include <string_view>

namespace tovrel::text {

// Each "%" with two hexadecimal digits (either case) as its byte; a "%" that starts no escape stays.
std::string percent_decode(std::string_view text);

}  // namespace tovrel::text
