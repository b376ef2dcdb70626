#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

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

// Nesting is bounded where the text is read: 512 levels are a value, one more is refused with the
// place of the bracket that went too deep, brackets inside strings not counted.
template <class J>
void check_depth() {
  auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += open;
    out += "0";
    for (std::size_t i = 0; i < levels; ++i) out += close;
    return out;
  };
  const std::string refused = ": nested too deeply (more than 512 levels)";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {"512 arrays", nested(512, "[", "]"), ""},
      {"512 objects", nested(512, "{\"a\":", "}"), ""},
      {"513 arrays", nested(513, "[", "]"), "parse error at line 1, column 513" + refused},
      {"30,000 objects", nested(30'000, "{\"a\":", "}"), "parse error at line 1, column 2561" + refused},
      {"brackets in strings and lines before", "[\"[[{\\\"[\",\n" + nested(512, "[", "]") + "]",
       "parse error at line 2, column 512" + refused},
  };
  for (const auto& c : cases) {
    auto r = json_read::parse<J>(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.name;
  }
}

TEST(JsonRead, NestingDeeperThanTheBoundIsRefused) {
  check_depth<Json>();
  check_depth<SortedJson>();
}

// A hundred thousand members: each name keeps the place where it first came and the value it was given
// last, the names given twice are remembered in the order they were repeated, and a repeated member's
// earlier object takes its own repeats with it, also far past the first members.
template <class J>
void check_many_members() {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k99999":"last","k5":{"x":1,"x":2},"k70000":{"y":1,"y":2},"k70000":{"z":1},"k3":[])";
  text += "}";
  auto doc = json_read::parse<J>(text);
  ASSERT_TRUE(doc) << doc.error().message;
  const J& v = doc->value;
  EXPECT_EQ(v.size(), 100'000u);
  EXPECT_EQ(v.at("k99999"), "last");
  EXPECT_EQ(v.at("k3"), J::array());
  EXPECT_EQ(doc->twice(v), std::optional<std::string>("k99999"));
  EXPECT_EQ(doc->twice_among(v, {"k3", "k70000"}), std::optional<std::string>("k70000"));
  EXPECT_EQ(doc->twice_among(v, {"k4"}), std::nullopt);
  EXPECT_EQ(doc->twice(v.at("k5")), std::optional<std::string>("x"));
  EXPECT_EQ(doc->twice(v.at("k70000")), std::nullopt);
  if constexpr (std::is_same_v<J, Json>) {
    std::vector<std::string> first;
    for (auto it = v.begin(); first.size() < 4; ++it) first.push_back(it.key());
    EXPECT_EQ(first, (std::vector<std::string>{"k0", "k1", "k2", "k3"}));
    EXPECT_EQ(std::prev(v.end()).key(), "k99999");
  }
}

TEST(JsonRead, ManyMembersKeepTheirPlacesAndRepeats) {
  check_many_members<Json>();
  check_many_members<SortedJson>();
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
