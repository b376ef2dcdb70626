#pragma once
// The JSON types of the program. Records sent to the web view use Json (keys keep their written order);
// stored documents that want sorted keys use SortedJson.
#include <nlohmann/json_fwd.hpp>

namespace tovrel {
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;
}  // namespace tovrel
