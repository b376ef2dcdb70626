#pragma once
// Reading records out of JSON values with the reader messages the web view and the stored files expect:
// "missing field `x`", "invalid type: string \"a\", expected a boolean",
// "unknown variant `x`, expected `a` or `b`", "duplicate field `x`".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::json_read {

// How a JSON value is named in a type message: `string "a"`, `integer `5``, `boolean `true``, `null`,
// `floating point `1.5``, `sequence`, `map`.
std::string describe(const Json& v);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected);
Error unknown_variant(std::string_view found, const std::vector<std::string>& expected);

Result<std::string> string(const Json& v);
Result<bool> boolean(const Json& v);
// Unsigned integers of the given bit width ("u8", "u16", "u32", "u64").
Result<std::uint64_t> unsigned_int(const Json& v, int bits);
Result<std::int64_t> signed_int(const Json& v, int bits);
Result<std::vector<std::string>> strings(const Json& v);

// A member of an object: the value, or "missing field `key`".
Result<const Json*> field(const Json& object, std::string_view key);
// A member that may be missing or null.
const Json* optional_field(const Json& object, std::string_view key);

// A unit enum written as a bare string or as an object with one key whose value is null.
Result<std::string> variant_name(const Json& v);

}  // namespace tovrel::json_read
