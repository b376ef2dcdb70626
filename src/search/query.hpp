#pragma once
// One search as the web view describes it: what to look for in names and inside files, where, which
// entries qualify and how many results are wanted. A plain value; nothing here is validated (a search
// refuses unknown engines, kinds and modes when it starts).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace tovrel::search {

struct Query {
  std::string engine = "scan";
  std::string text;
  std::optional<std::string> root;
  bool recursive = true;
  bool hidden = false;
  std::string mode = "contains";
  bool case_sensitive = false;
  std::string kind = "all";
  std::vector<std::string> extensions;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::int64_t> after;
  std::optional<std::int64_t> before;
  std::vector<std::string> ignore{".git", "node_modules"};
  std::optional<std::string> content;
  std::uint64_t limit = 5000;
  bool host_tools = true;

  bool operator==(const Query&) const = default;
};

// Reads a query from an object (unknown keys ignored, missing keys at their defaults) or from an array
// of the values in field order. A wrong type fails with the reader's message. With `doc` (the parsed
// text the value belongs to), a key given twice in the object is refused.
Result<Query> query_from_json(const Json& v, const json_read::Parsed<Json>* doc = nullptr);

// The answer form: all seventeen keys in field order.
Json to_json(const Query& q);
// The stored form: the same keys in ascending byte order.
SortedJson to_sorted_json(const Query& q);

}  // namespace tovrel::search
