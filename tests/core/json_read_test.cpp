#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/sha256.hpp"

using namespace tovrel;

TEST(JsonRead, ReaderMessages) {
  struct Case {
    std::string json;
    int which;
    std::string message;
  } cases[] = {
      {R"(5)", 0, "invalid type: integer `5`, expected a string"},
      {R"(null)", 0, "invalid type: null, expected a string"},
      {R"("x")", 1, "invalid type: string \"x\", expected a boolean"},
      {R"("a\"b")", 1, "invalid type: string \"a\\\"b\", expected a boolean"},
      {R"(1.5)", 2, "invalid type: floating point `1.5`, expected u32"},
      {R"(-1)", 2, "invalid value: integer `-1`, expected u32"},
      {R"(300)", 3, "invalid value: integer `300`, expected u8"},
      {R"([1])", 0, "invalid type: sequence, expected a string"},
      {R"({"a":1})", 1, "invalid type: map, expected a boolean"},
      {R"(true)", 4, "invalid type: boolean `true`, expected a sequence"},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.json);
    Error e;
    switch (c.which) {
      case 0: e = json_read::string(v).error(); break;
      case 1: e = json_read::boolean(v).error(); break;
      case 2: e = json_read::unsigned_int(v, 32).error(); break;
      case 3: e = json_read::unsigned_int(v, 8).error(); break;
      case 4: e = json_read::strings(v).error(); break;
    }
    EXPECT_EQ(e.message, c.message) << c.json;
  }
  EXPECT_EQ(json_read::unknown_variant("up", {"left", "right"}).message,
            "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(json_read::unknown_variant("x", {"a", "b", "c"}).message,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json_read::missing_field("path").message, "missing field `path`");
  EXPECT_EQ(*json_read::variant_name(Json::parse(R"({"layout":null})")), "layout");
}

// The parse that remembers names given twice, for both JSON types: each object knows its own repeats,
// wherever it sits, and a repeated member's earlier value takes its repeats away with it.
template <class J>
void check_repeats() {
  auto doc = json_read::parse<J>(R"({"a": 1, "list": [{"x": 1, "x": 2, "y": 0, "y": 0}, {"x": 1}],
                                     "old": {"k": 1, "k": 2}, "old": {"k": 3}, "a": 2})");
  ASSERT_TRUE(doc) << doc.error().message;
  const J& v = doc->value;
  EXPECT_EQ(doc->twice(v), std::optional<std::string>("old"));
  EXPECT_EQ(doc->twice_among(v, {"a"}), std::optional<std::string>("a"));
  EXPECT_EQ(doc->twice_among(v, {"list"}), std::nullopt);
  EXPECT_EQ(v["a"], 2);  // the last value is kept
  EXPECT_EQ(doc->twice(v["list"][0]), std::optional<std::string>("x"));
  EXPECT_EQ(doc->twice_among(v["list"][0], {"y", "z"}), std::optional<std::string>("y"));
  EXPECT_EQ(doc->twice(v["list"][1]), std::nullopt);
  EXPECT_EQ(doc->twice(v["old"]), std::nullopt);
  EXPECT_EQ(doc->twice(v["list"]), std::nullopt);  // not an object

  // Moving the document keeps the memory.
  json_read::Parsed<J> moved = std::move(*doc);
  EXPECT_EQ(moved.twice(moved.value["list"][0]), std::optional<std::string>("x"));

  for (const char* bad : {"", " ", "{\"a\": 1} x", "{\"a\" 1}"}) {
    auto r = json_read::parse<J>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("line 1, column"), std::string::npos) << r.error().message;
    EXPECT_FALSE(r.error().message.starts_with("[json.exception")) << r.error().message;
  }
}

TEST(JsonRead, ParsingRemembersNamesGivenTwice) {
  check_repeats<Json>();
  check_repeats<SortedJson>();
}

TEST(Sha256, AgreesWithSha256sum) {
  std::string data = "The quick brown fox jumps over the lazy dog";
  FILE* p = popen("printf %s 'The quick brown fox jumps over the lazy dog' | sha256sum", "r");
  ASSERT_TRUE(p);
  char buf[128] = {};
  ASSERT_TRUE(fgets(buf, sizeof buf, p));
  pclose(p);
  EXPECT_EQ(core::sha256_hex(data), std::string(buf, 64));
}
