#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

TEST(JsonText, WrittenTextKeepsEveryPieceInOrder) {
  // Pieces handed on from the innermost writer only; the outer one's piece stays where it is.
  const std::string chunk(100'000, 'x');
  core::WrittenText outer(16);
  outer.text() += "[\"";
  Json inner_value;
  {
    core::WrittenText inner(16);
    inner.text() += "\"";
    for (int i = 0; i < 7; ++i) {
      inner.text() += chunk;
      core::WrittenText::spill(inner.text());
      core::WrittenText::spill(outer.text());  // not the innermost: left alone
    }
    inner.text() += "\"";
    inner_value = inner.finish();
  }
  for (int i = 0; i < 3; ++i) {
    outer.text() += chunk;
    core::WrittenText::spill(outer.text());
  }
  outer.text() += "\"]";
  const Json value = Json{{"a", outer.finish()}, {"b", inner_value}};
  const std::string expected =
      R"({"a":[")" + std::string(300'000, 'x') + R"("],"b":")" + std::string(700'000, 'x') + R"("})";
  EXPECT_EQ(core::to_text(value), expected);

  // written out in parts, the text is the same
  std::string parts;
  core::write_text(value, core::Invalid::fail, [&parts](std::string_view part) { parts += part; });
  EXPECT_EQ(parts, expected);
}

TEST(JsonText, OtherBinaryValuesAreNotWrittenText) {
  // A request body that is not JSON is kept as binary without the written-text subtype.
  Json body = Json::binary({'{', 'x'});
  Json copy = body;
  core::materialize(copy);
  EXPECT_EQ(copy, body);
  EXPECT_EQ(core::to_text(body), body.dump());
}

// Values far deeper than any parsed text may be are converted both ways without recursion; an object
// whose names change keeps its members' order, and two names that come to be the same keep the place
// of the first and the value of the last, also in an object of many members.
TEST(JsonText, ConversionsWalkDeepValuesAndRenameInOrder) {
  const std::string escaped = "\xf4\x8f\xbe\x80";  // U+10FF80, the text form of the byte 0x80
  Json deep = "x" + escaped;
  for (int i = 0; i < 100'000; ++i) deep = Json{{"k" + escaped, Json::array({std::move(deep)})}};
  core::to_bytes_form(deep);
  const Json* inner = &deep;
  for (int i = 0; i < 100'000; ++i) inner = &inner->at("k\x80").at(0);
  EXPECT_EQ(*inner, "x\x80");
  core::to_text_form(deep);
  EXPECT_EQ(deep.begin().key(), "k" + escaped);

  Json wide = Json::object();
  for (int i = 0; i < 1'000; ++i) wide["n" + std::to_string(i)] = i;
  wide["\xc3\xa9"] = "first";                         // é
  wide["\xf4\x8f\xbf\x83\xf4\x8f\xbe\xa9"] = "last";  // its bytes, each in text form
  wide[escaped] = "byte";
  core::to_bytes_form(wide);
  EXPECT_EQ(wide.size(), 1'002u);
  EXPECT_EQ(wide.at("\xc3\xa9"), "last");
  std::vector<std::string> tail;
  for (auto it = std::prev(wide.end(), 3); it != wide.end(); ++it) tail.push_back(it.key());
  EXPECT_EQ(tail, (std::vector<std::string>{"n999", "\xc3\xa9", "\x80"}));
}

}  // namespace
}  // namespace tovrel
