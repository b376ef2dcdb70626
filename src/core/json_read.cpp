/*
 * Turns JSON text into values and reads typed values out of them, with errors that say what was
 * found and what was expected. `parse` drives nlohmann's event parser over a `Builder`, which
 * fills a `Parsed` document and notes the names repeated within an object. `twice` and
 * `twice_among` look those notes up by the address of the object's member storage, so they must be
 * given an object inside the document: a copy has other storage and finds nothing. The typed
 * readers test the stored type before converting, so a mismatch comes back as an `Error`.
 */
#include "core/json_read.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/json_members.hpp"

namespace tovrel::json_read {

namespace {

// Text quoted the way a debug form quotes it: backslash escapes for quotes, backslashes and controls.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes of multi-byte UTF-8 characters are above 0x7f and pass through; as
  // negative chars they would fall under the `< 0x20` test below.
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

// Whole numbers below 1e16 keep one decimal so that they still read as floating point: 3 gives
// "3.0". Others take the fewest digits that read back equal: 0.1 gives "0.1", 1e16 gives "1e+16".
std::string float_text(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  char buf[64];
  // The fallback for NaN, which equals nothing, itself included, so the loop below never returns
  // it.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // shortest text that reads back to the same number
  for (int prec = 1; prec <= 17; ++prec) {
    char b2[64];
    std::snprintf(b2, sizeof b2, "%.*g", prec, d);
    if (std::strtod(b2, nullptr) == d) return b2;
  }
  return buf;
}

// Words the list by its length: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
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

namespace {

// Scalars are shown with their value, containers only by kind, which keeps messages short.
// Unsigned and signed integers are read separately because a number above the signed 64-bit
// maximum would come out wrong through `int64_t`.
template <class J>
std::string describe_value(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_unsigned: return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case J::value_t::number_integer: return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case J::value_t::number_float: return "floating point `" + float_text(v.template get<double>()) + "`";
    case J::value_t::string: return "string " + debug_quote(v.template get_ref<const std::string&>());
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

template <class J>
Result<std::uint64_t> unsigned_value(const J& v, int bits) {
  std::string name = "u" + std::to_string(bits);
  // For 8 bits this is 256 - 1 = 255. Shifting a 64-bit one by 64 is undefined, hence the separate
  // case.
  std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : ((std::uint64_t{1} << bits) - 1);
  // Asked first because `is_number_integer` is also true for unsigned values.
  if (v.is_number_unsigned()) {
    auto n = v.template get<std::uint64_t>();
    if (n > max) return fail(invalid_value(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    // A value built in code may hold a non-negative number as signed; only negative ones are refused.
    auto n = v.template get<std::int64_t>();
    // The sign is tested before the cast: -1 would become the largest 64-bit number and pass the
    // limit for `bits` = 64.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, name));
    return static_cast<std::uint64_t>(n);
  }
  // Floating point numbers end here too, even whole ones such as 3.0.
  return fail(invalid_type(v, name));
}

}  // namespace

std::string describe(const Json& v) { return describe_value(v); }
std::string describe(const SortedJson& v) { return describe_value(v); }

// For a number where text is wanted: "invalid type: floating point `1.5`, expected a string".
Error invalid_type(const Json& found, std::string_view expected) {
  return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// For a value of the right type that is out of range or badly shaped: 300 read as 8 bits gives
// "invalid value: integer `300`, expected u8".
Error invalid_value(const Json& found, std::string_view expected) {
  return Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_type(const SortedJson& found, std::string_view expected) {
  return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const SortedJson& found, std::string_view expected) {
  return Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return Error("duplicate field `" + std::string(key) + "`"); }

Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected) {
  return Error("unknown variant `" + std::string(found) + "`, expected " +
               one_of(std::vector<std::string_view>(expected)));
}

Error unknown_variant(std::string_view found, const std::vector<std::string>& expected) {
  std::vector<std::string_view> names(expected.begin(), expected.end());
  return Error("unknown variant `" + std::string(found) + "`, expected " + one_of(names));
}

Result<std::string> string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::string> string(const SortedJson& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::uint64_t> unsigned_int(const Json& v, int bits) { return unsigned_value(v, bits); }

Result<std::uint64_t> unsigned_int(const SortedJson& v, int bits) { return unsigned_value(v, bits); }

Result<std::int64_t> signed_int(const Json& v, int bits) {
  std::string name = "i" + std::to_string(bits);
  std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max() : ((std::int64_t{1} << (bits - 1)) - 1);
  // Written from `max` so that nothing overflows: 8 bits give 127 and -127 - 1 = -128.
  std::int64_t min = -max - 1;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Compared as unsigned, before the cast, since a large value would turn negative and seem to
    // fit.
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
  // The first item that is not a string ends the reading; the error describes that item but not
  // its position.
  for (const auto& item : v) out.push_back(TRY(string(item)));
  return out;
}

// The pointer leads into `object` and lasts only as long as that member stays in place. A member
// holding null counts as present here. `find` also reports nothing on a value that is not an
// object, which therefore gives the missing-field error.
Result<const Json*> field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(missing_field(key));
  return &*it;
}

// Null and absent are the same to the caller: both give a null pointer.
const Json* optional_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Accepts a variant without data in two forms, "name" and {"name": null}. {"name": 1} is refused
// for its value, and an object with no or several members for its shape.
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

// Cuts the library's "[json.exception...] " tag from the front, closing bracket and space
// included; a message without it is returned whole.
std::string library_message(const char* what) {
  std::string_view s(what);
  if (s.starts_with("[json.exception.")) {
    auto end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

// Where the parser refused a text for nesting deeper than kMaxDepth: the place of the first array or
// object opened beyond it, as the parser's own messages name places ("at line 2, column 7", the
// column counted in bytes).
std::string nested_too_deeply(std::string_view text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Brackets inside strings do not nest, so the scan follows quotes, and a backslash keeps the
  // next character from ending the string.
  bool quoted = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\n') {
      ++line;
      line_start = at + 1;
    } else if (c == '[' || c == '{') {
      // The same limit as `Builder::open`: with `kMaxDepth` containers open, the next one is the
      // place to report.
      if (++depth > kMaxDepth) {
        // Columns count from 1: for a line starting at offset 5, a bracket at offset 11 is column
        // 11 - 5 + 1 = 7.
        return "parse error at line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
               ": nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)";
      }
    } else if (c == ']' || c == '}') {
      // Cannot go below zero for a text the builder stopped on, since the parser had accepted
      // everything before that place.
      --depth;
    }
  }
  return "nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)";
}

// Builds the value from the parser's events and notes the names given twice in each object, keyed by
// the object's member storage. That storage stays where it is from the object's start: arrays move
// their items when they grow, and objects are filled through core::MemberIndex, which moves them too,
// so a value placed in its container never changes its storage, also when the whole value moves.
template <class J>
class Builder final : public nlohmann::json_sax<J> {
 public:
  using typename nlohmann::json_sax<J>::number_integer_t;
  using typename nlohmann::json_sax<J>::number_unsigned_t;
  using typename nlohmann::json_sax<J>::number_float_t;
  using typename nlohmann::json_sax<J>::string_t;
  using typename nlohmann::json_sax<J>::binary_t;
  using Object = typename J::object_t;

  // Keeps a reference, so the document must outlive the builder.
  explicit Builder(Parsed<J>& doc) : doc_(doc) {}

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // not produced by JSON text

  bool start_object(std::size_t) override { return open(J(J::value_t::object)); }
  bool key(string_t& name) override {
    Open& top = stack_.back();
    auto& members = top.node->template get_ref<Object&>();
    // A repeated name keeps its first position and takes the last value. {"a":1,"a":2,"a":3} ends
    // with "a" as 3 and notes "a" once, because `twice` lets only the first repeat through.
    if (J* earlier = top.members.find(members, name)) {
      if (top.twice.insert(name).second) doc_.twice_[&members].push_back(name);
      forget(*earlier);  // the earlier value is about to be replaced, with what was noted inside it
      slot_ = earlier;
    } else {
      slot_ = &top.members.add(members, std::move(name));
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(J(J::value_t::array)); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Kept for `parse`, which gets nothing but false from the library.
    error_ = library_message(e.what());
    return false;
  }

  const std::string& error() const { return error_; }
  bool deep() const { return deep_; }

 private:
  // An array or object the parser is inside.
  struct Open {
    // Stays valid while the container is open, as its parent receives no further value until it
    // closes.
    J* node;
    core::MemberIndex<Object> members;      // objects only
    std::unordered_set<std::string> twice;  // the names noted twice in it
  };

  bool put(J v) {
    place(std::move(v));
    return true;
  }
  bool open(J container) {
    if (stack_.size() >= kMaxDepth) {
      // Tells `parse` that the stop came from the depth limit; returning false ends the parsing
      // without a `parse_error` event.
      deep_ = true;
      return false;
    }
    // `place` runs before the push, while the parent is still on top; afterwards the container
    // would be taken for its own parent.
    stack_.push_back(Open{place(std::move(container)), {}, {}});
    return true;
  }
  bool close() {
    // The value was filled in its final place, so closing only steps back to the parent.
    stack_.pop_back();
    return true;
  }
  // Stores a finished or newly opened value where the parser is, and answers where it lives now.
  J* place(J v) {
    // Nothing is open, so this is the value of the whole text.
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    J* top = stack_.back().node;
    if (top->is_array()) {
      auto& items = top->template get_ref<typename J::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // Drops what was noted inside `value`, which is going.
  void forget(const J& value) {
    // Notes are keyed by address, and a freed address can be given to a later object, which would
    // then inherit names it never repeated. Without any notes the walk is spared.
    if (doc_.twice_.empty()) return;
    std::vector<const J*> todo{&value};
    while (!todo.empty()) {
      const J* v = todo.back();
      todo.pop_back();
      if (v->is_object()) doc_.twice_.erase(&v->template get_ref<const Object&>());
      if (v->is_object() || v->is_array())
        for (const auto& child : *v) todo.push_back(&child);
    }
  }

  Parsed<J>& doc_;
  std::vector<Open> stack_;
  // One slot serves all levels: each `key` sets it and the value that follows uses it at once,
  // before a nested object sets its own.
  J* slot_ = nullptr;  // where the next value of the innermost object goes
  bool deep_ = false;
  std::string error_;
};

template <class J>
Result<Parsed<J>> parse(std::string_view text) {
  Parsed<J> doc;
  Builder<J> builder(doc);
  // The whole text must be one value: empty text or anything but whitespace after the value is a
  // parse error.
  bool ok = J::sax_parse(text.begin(), text.end(), &builder);
  // Tested first because the depth stop leaves `error()` empty and would otherwise read only
  // "invalid JSON".
  if (!ok && builder.deep()) return fail(Error(nested_too_deeply(text)));
  if (!ok) return fail(Error(builder.error().empty() ? std::string("invalid JSON") : builder.error()));
  // The notes still match after the move, since moving a value hands over its member storage.
  return doc;
}

// Answers the name whose repeat came first in the text: {"a":1,"b":2,"b":3,"a":4} gives "b".
template <class J>
std::optional<std::string> Parsed<J>::twice(const J& object) const {
  if (!object.is_object()) return std::nullopt;
  auto it = twice_.find(&object.template get_ref<const typename J::object_t&>());
  if (it == twice_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// Repeats of names outside `fields` are passed over. The order is that of the repeats in the text,
// not that of `fields`.
template <class J>
std::optional<std::string> Parsed<J>::twice_among(const J& object, const std::vector<std::string_view>& fields) const {
  if (!object.is_object()) return std::nullopt;
  auto it = twice_.find(&object.template get_ref<const typename J::object_t&>());
  if (it == twice_.end()) return std::nullopt;
  for (const auto& name : it->second)
    if (std::find(fields.begin(), fields.end(), name) != fields.end()) return name;
  return std::nullopt;
}

template <class J>
std::optional<std::string> Parsed<J>::twice_among(const J& object,
                                                  std::initializer_list<std::string_view> fields) const {
  return twice_among(object, std::vector<std::string_view>(fields));
}

// The template bodies live in this source file, so the two JSON types are instantiated here; use
// with another type would not link.
template class Parsed<Json>;
template class Parsed<SortedJson>;
template Result<Parsed<Json>> parse<Json>(std::string_view);
template Result<Parsed<SortedJson>> parse<SortedJson>(std::string_view);

}  // namespace tovrel::json_read
