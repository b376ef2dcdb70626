#include "core/json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/json_members.hpp"
#include "core/large_pages.hpp"
#include "core/text.hpp"

namespace tovrel::core {

namespace {

constexpr std::uint64_t kWrittenText = 0x4a53;  // "JS"

const Json::binary_t* written(const Json& v) {
  if (!v.is_binary()) return nullptr;
  const auto& b = v.get_binary();
  return b.has_subtype() && b.subtype() == kWrittenText ? &b : nullptr;
}

// The length of the written-ahead parts of a value.
std::size_t written_size(const Json& v) {
  if (const auto* text = written(v)) return text->size();
  std::size_t n = 0;
  if (v.is_object() || v.is_array())
    for (const auto& child : v) n += written_size(child);
  return n;
}

bool has_written(const Json& v) {
  if (written(v)) return true;
  if (v.is_object() || v.is_array())
    for (const auto& child : v)
      if (has_written(child)) return true;
  return false;
}

std::string dump(const Json& v, Invalid invalid) {
  return v.dump(-1, ' ', false,
                invalid == Invalid::replace ? Json::error_handler_t::replace : Json::error_handler_t::strict);
}

// Writes the text of `v` through `put`: the written-ahead parts as they are held, the rest dumped.
template <class Put>
void write(Put& put, const Json& v, Invalid invalid) {
  if (const auto* text = written(v)) {
    put(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  } else if (!has_written(v)) {
    put(std::string_view(dump(v, invalid)));
  } else if (v.is_object()) {
    put(std::string_view("{"));
    bool first = true;
    for (const auto& [key, child] : v.items()) {
      if (!first) put(std::string_view(","));
      first = false;
      put(std::string_view(dump(Json(key), invalid)));
      put(std::string_view(":"));
      write(put, child, invalid);
    }
    put(std::string_view("}"));
  } else {
    put(std::string_view("["));
    bool first = true;
    for (const auto& child : v) {
      if (!first) put(std::string_view(","));
      first = false;
      write(put, child, invalid);
    }
    put(std::string_view("]"));
  }
}

// A piece is handed on once it holds this much: small enough to stay in the processor's cache while
// it is written and copied, large enough that the copies are few.
constexpr std::size_t kPiece = std::size_t{256} << 10;

thread_local WrittenText* innermost = nullptr;

}  // namespace

WrittenText::WrittenText(std::size_t room) : outer_(innermost) {
  reserve_large(held_, room);
  piece_.reserve(std::min(room, kPiece + kPiece / 4));
  innermost = this;
}

WrittenText::~WrittenText() { innermost = outer_; }

void WrittenText::flush() {
  held_.insert(held_.end(), piece_.begin(), piece_.end());
  piece_.clear();
}

Json WrittenText::finish() {
  flush();
  return Json::binary(std::exchange(held_, {}), kWrittenText);
}

void WrittenText::spill(std::string& out) {
  if (innermost && &out == &innermost->piece_ && out.size() >= kPiece) innermost->flush();
}

Json raw_json(std::string text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::vector<std::uint8_t> held;
  reserve_large(held, text.size());
  held.insert(held.end(), bytes, bytes + text.size());
  return Json::binary(std::move(held), kWrittenText);
}

std::string to_text(const Json& value, Invalid invalid) {
  if (const auto* text = written(value)) {
    std::string out;
    reserve_large(out, text->size());
    out.append(reinterpret_cast<const char*>(text->data()), text->size());
    return out;
  }
  std::string out;
  if (const std::size_t parts = written_size(value); parts > 0) reserve_large(out, parts + 4096);
  auto append = [&out](std::string_view part) { out += part; };
  write(append, value, invalid);
  return out;
}

void write_text(const Json& value, Invalid invalid, const std::function<void(std::string_view)>& put) {
  write(put, value, invalid);
}

void materialize(Json& value) {
  if (const auto* text = written(value)) {
    value = Json::parse(text->begin(), text->end());
  } else if (value.is_object() || value.is_array()) {
    for (auto& child : value) materialize(child);
  }
}

namespace {

// Applies `convert` to every text and member name of `root`, walking it with a list of its own (a
// value may be nested deeper than the stack would allow recursion). An object whose names all stay
// as they are keeps its members where they are, and with them the parser's memory of names given
// twice; one with a name to change is built anew, a name that two members come to share keeping the
// place of the first and the value of the last.
template <class J, class Convert>
void convert_texts(J& root, Convert convert, bool (*unchanged)(std::string_view)) {
  using Object = typename J::object_t;
  std::vector<J*> todo{&root};
  while (!todo.empty()) {
    J& value = *todo.back();
    todo.pop_back();
    if (value.is_string()) {
      auto& text = value.template get_ref<std::string&>();
      if (!unchanged(text)) text = convert(text);
      continue;
    }
    if (value.is_array()) {
      for (auto& child : value) todo.push_back(&child);
      continue;
    }
    if (!value.is_object()) continue;
    auto& members = value.template get_ref<Object&>();
    const bool names_unchanged =
        std::all_of(members.begin(), members.end(), [&](const auto& member) { return unchanged(member.first); });
    if (!names_unchanged) {
      J out(J::value_t::object);
      auto& renamed = out.template get_ref<Object&>();
      MemberIndex<Object> index;
      for (auto& [name, child] : members) {
        bool added = false;
        index.find_or_add(renamed, convert(name), added) = std::move(child);
      }
      value = std::move(out);
    }
    for (auto& member : value.template get_ref<Object&>()) todo.push_back(&member.second);
  }
}

bool no_escapes(std::string_view text) { return text.find('\xF4') == std::string_view::npos; }

}  // namespace

void to_text_form(Json& value) { convert_texts(value, text::text_of_bytes, text::is_plain_text); }

void to_bytes_form(Json& value) { convert_texts(value, text::bytes_of_text, no_escapes); }

void to_text_form(SortedJson& value) { convert_texts(value, text::text_of_bytes, text::is_plain_text); }

void to_bytes_form(SortedJson& value) { convert_texts(value, text::bytes_of_text, no_escapes); }

}  // namespace tovrel::core
