/*
 * Converts a search query between its struct and JSON. One key table drives the reading: an object
 * is read by key and an array by position, and both end in read_field, which picks the field by
 * its index in that table. Writing goes through one template, fill, so the answer form and the
 * stored form hold the same keys.
 */
#include "search/query.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace tovrel::search {

namespace {

// A key's position is its case number in read_field and its place in the array form. A new key
// also needs a case there, a line in fill and a new count in the error text of query_from_json.
constexpr std::array<std::string_view, 17> kKeys = {
    "engine",   "text",     "root",  "recursive", "hidden", "mode",    "case_sensitive", "kind",      "extensions",
    "min_size", "max_size", "after", "before",    "ignore", "content", "limit",          "host_tools"};

template <class T, class Read>
Result<void> optional_into(const Json& v, std::optional<T>& into, Read read) {
  // Null clears the field instead of leaving it alone; when the reader fails, the old value stays.
  if (v.is_null()) {
    into.reset();
    return {};
  }
  into = TRY(read(v));
  return {};
}

// Reads the value of field `index` into the query.
Result<void> read_field(Query& q, std::size_t index, const Json& v) {
  using namespace json_read;
  auto u64 = [](const Json& x) { return unsigned_int(x, 64); };
  auto i64 = [](const Json& x) { return signed_int(x, 64); };
  switch (index) {
    case 0: q.engine = TRY(string(v)); return {};
    case 1: q.text = TRY(string(v)); return {};
    case 2: return optional_into(v, q.root, [](const Json& x) { return string(x); });
    case 3: q.recursive = TRY(boolean(v)); return {};
    case 4: q.hidden = TRY(boolean(v)); return {};
    case 5: q.mode = TRY(string(v)); return {};
    case 6: q.case_sensitive = TRY(boolean(v)); return {};
    case 7: q.kind = TRY(string(v)); return {};
    case 8: q.extensions = TRY(strings(v)); return {};
    case 9: return optional_into(v, q.min_size, u64);
    case 10: return optional_into(v, q.max_size, u64);
    case 11: return optional_into(v, q.after, i64);
    case 12: return optional_into(v, q.before, i64);
    case 13: q.ignore = TRY(strings(v)); return {};
    case 14: return optional_into(v, q.content, [](const Json& x) { return string(x); });
    case 15: q.limit = TRY(u64(v)); return {};
    case 16: q.host_tools = TRY(boolean(v)); return {};
    default: return {};
  }
}

template <class J, class T>
J optional_value(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
void fill(J& j, const Query& q) {
  j["engine"] = q.engine;
  j["text"] = q.text;
  j["root"] = optional_value<J>(q.root);
  j["recursive"] = q.recursive;
  j["hidden"] = q.hidden;
  j["mode"] = q.mode;
  j["case_sensitive"] = q.case_sensitive;
  j["kind"] = q.kind;
  j["extensions"] = q.extensions;
  j["min_size"] = optional_value<J>(q.min_size);
  j["max_size"] = optional_value<J>(q.max_size);
  j["after"] = optional_value<J>(q.after);
  j["before"] = optional_value<J>(q.before);
  j["ignore"] = q.ignore;
  j["content"] = optional_value<J>(q.content);
  j["limit"] = q.limit;
  j["host_tools"] = q.host_tools;
}

}  // namespace

Result<Query> query_from_json(const Json& v, const json_read::Parsed<Json>* doc) {
  Query q;
  if (v.is_array()) {
    // A shorter array leaves the remaining fields at their defaults: two values set engine and
    // text only.
    if (v.size() > kKeys.size()) return fail(json_read::invalid_value(v, "struct Query with 17 elements"));
    for (std::size_t i = 0; i < v.size(); ++i) TRY(read_field(q, i, v[i]));
    return q;
  }
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Query"));
  // The parsed object holds one value per key, so a repeated key shows only in the document.
  // Unknown keys are not checked for repeats.
  if (doc) {
    std::vector<std::string_view> fields(kKeys.begin(), kKeys.end());
    if (auto twice = doc->twice_among(v, fields)) return fail(json_read::duplicate_field(*twice));
  }
  // Going by the table, not by the object, makes the first failing field in table order the one
  // reported.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto it = v.find(std::string(kKeys[i]));
    if (it != v.end()) TRY(read_field(q, i, *it));
  }
  return q;
}

Json to_json(const Query& q) {
  Json j = Json::object();
  fill(j, q);
  return j;
}

SortedJson to_sorted_json(const Query& q) {
  SortedJson j = SortedJson::object();
  fill(j, q);
  return j;
}

}  // namespace tovrel::search
