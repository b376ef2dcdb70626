#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovrel {
namespace {

TEST(JsonText, WrittenPartsStandAsTheyAreAndParseBack) {
  struct Case {
    Json value;
    std::string text;
  };
  const Json nested =
      Json{{"a", core::raw_json(R"({"x":[1,2,"é \"q\""]})")}, {"b", Json::array({1, core::raw_json("null")})}};
  const Case cases[] = {
      {Json{{"plain", 1}, {"list", {true, nullptr}}}, R"({"plain":1,"list":[true,null]})"},
      {core::raw_json(R"({"k":"v"})"), R"({"k":"v"})"},
      {nested, R"({"a":{"x":[1,2,"é \"q\""]},"b":[1,null]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_text(c.value), c.text);
    Json tree = c.value;
    core::materialize(tree);
    EXPECT_EQ(tree.dump(), c.text);
    EXPECT_EQ(tree, Json::parse(c.text));
  }
}

TEST(JsonText, OtherBinaryValuesAreNotWrittenText) {
  // A request body that is not JSON is kept as binary without the written-text subtype.
  Json body = Json::binary({'{', 'x'});
  Json copy = body;
  core::materialize(copy);
  EXPECT_EQ(copy, body);
  EXPECT_EQ(core::to_text(body), body.dump());
}

}  // namespace
}  // namespace tovrel
