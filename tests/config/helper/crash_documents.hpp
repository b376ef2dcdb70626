#pragma once
// The two documents the crash test's writer alternates between: large enough that a write takes a
// while, and different in every member, so that a torn file could never pass for either.
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.hpp"

namespace tovrel::config_test {

inline SortedJson crash_document(int which) {
  SortedJson doc = SortedJson::object();
  doc["which"] = which;
  const std::string filler(80, which == 0 ? 'a' : 'b');
  for (int i = 0; i < 1500; ++i) doc["k" + std::to_string(10000 + i)] = filler + std::to_string(i * (which + 1));
  return doc;
}

}  // namespace tovrel::config_test
