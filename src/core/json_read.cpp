#include "core/json_read.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace tovrel::json_read {

namespace {

// Text quoted the way a debug form quotes it: backslash escapes for quotes, backslashes and controls.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // shortest text that reads back to the same number
  for (int prec = 1; prec <= 17; ++prec) {
    char b2[64];
    std::snprintf(b2, sizeof b2, "%.*g", prec, d);
    if (std::strtod(b2, nullptr) == d) return b2;
  }
  return buf;
}

std::string one_of(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return Error("duplicate field `" + std::string(key) + "`"); }

Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected) {
  return Error("unknown variant `" + std::string(found) + "`, expected " + one_of(std::vector<std::string_view>(expected)));
}

Error unknown_variant(std::string_view found, const std::vector<std::string>& expected) {
  std::vector<std::string_view> names(expected.begin(), expected.end());
  return Error("unknown variant `" + std::string(found) + "`, expected " + one_of(names));
}

Result<std::string> string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::uint64_t> unsigned_int(const Json& v, int bits) {
  std::string name = "u" + std::to_string(bits);
  std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : ((std::uint64_t{1} << bits) - 1);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    // A value built in code may hold a non-negative number as signed; only negative ones are refused.
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, name));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(v, name));
}

Result<std::int64_t> signed_int(const Json& v, int bits) {
  std::string name = "i" + std::to_string(bits);
  std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max() : ((std::int64_t{1} << (bits - 1)) - 1);
  std::int64_t min = -max - 1;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return fail(invalid_value(v, name));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < min || n > max) return fail(invalid_value(v, name));
    return n;
  }
  return fail(invalid_type(v, name));
}

Result<std::vector<std::string>> strings(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(TRY(string(item)));
  return out;
}

Result<const Json*> field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(missing_field(key));
  return &*it;
}

const Json* optional_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> variant_name(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
    auto it = v.begin();
    if (!it.value().is_null()) return fail(invalid_type(it.value(), "unit variant"));
    return it.key();
  }
  return fail(invalid_type(v, "string or map"));
}

}  // namespace tovrel::json_read
