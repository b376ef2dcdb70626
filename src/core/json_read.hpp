#pragma once
// Reading records out of JSON values with the reader messages the web view and the stored files expect:
// "missing field `x`", "invalid type: string \"a\", expected a boolean",
// "unknown variant `x`, expected `a` or `b`", "duplicate field `x`".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// The same for the values of stored documents, without copying them into a Json first.
std::string describe(const SortedJson& v);
Error invalid_type(const SortedJson& found, std::string_view expected);
Error invalid_value(const SortedJson& found, std::string_view expected);
Result<std::string> string(const SortedJson& v);
// A JSON text parsed into a value that also remembers, for each object in it, the member names the
// text gave twice (the value keeps the last of them): the parser's result has lost them, so readers
// of records that refuse a field given twice ask here. The memory belongs to the nodes of `value`; it
// survives moving the whole document, but a copy of a node has none.
template <class J>
class Parsed {
 public:
  Parsed() = default;
  Parsed(Parsed&&) = default;
  Parsed& operator=(Parsed&&) = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  J value;

  // The first member name given twice in `object`, a node of `value`; none when there was none.
  std::optional<std::string> twice(const J& object) const;
  // The first name given twice in `object` that is one of `fields`: for readers that skip members they
  // do not know, whose repetition is no error.
  std::optional<std::string> twice_among(const J& object, std::initializer_list<std::string_view> fields) const;
  std::optional<std::string> twice_among(const J& object, const std::vector<std::string_view>& fields) const;

 private:
  template <class K>
  friend class Builder;  // fills the memory while it parses
  std::unordered_map<const void*, std::vector<std::string>> twice_;
};

// The deepest nesting of arrays and objects a parsed text may have. The stored files and the page's
// messages nest a few levels; a text nested far deeper is refused, so that nothing that walks a value
// recursively can run out of stack on one.
inline constexpr std::size_t kMaxDepth = 512;

// Parses one JSON value, noting the names given twice; anything but white space after it is an error.
// The error is the parser's message, which names line and column; a text nested deeper than kMaxDepth
// gives "parse error at line {}, column {}: nested too deeply (more than 512 levels)". Objects of
// many members take time in proportion to their size. For Json and SortedJson.
template <class J>
Result<Parsed<J>> parse(std::string_view text);

// The JSON library's message without its "[json.exception.<kind>.<id>] " prefix.
std::string library_message(const char* what);

// Unsigned integers of the given bit width ("u8", "u16", "u32", "u64").
Result<std::uint64_t> unsigned_int(const Json& v, int bits);
Result<std::uint64_t> unsigned_int(const SortedJson& v, int bits);
Result<std::int64_t> signed_int(const Json& v, int bits);
Result<std::vector<std::string>> strings(const Json& v);

// A member of an object: the value, or "missing field `key`".
Result<const Json*> field(const Json& object, std::string_view key);
// A member that may be missing or null.
const Json* optional_field(const Json& object, std::string_view key);

// A unit enum written as a bare string or as an object with one key whose value is null.
Result<std::string> variant_name(const Json& v);

}  // namespace tovrel::json_read
