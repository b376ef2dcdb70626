/*
 * Pins down how the two bookmark sources are read. The GTK text is read line by line and unusable
 * lines are dropped without an error, while one bad entry makes the whole JSON list fail with a
 * message. JSON text goes through parse_document first, and read_bookmarks then works on the
 * parsed document.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/bookmarks.hpp"

using namespace tovrel;
using system::Bookmark;

TEST(GtkBookmarks, LinesOfTheFile) {
  std::string text =
      "file:///home/u/My%20Music\n"
      "file:///home/u/Work Projects\r\n"
      "sftp://host/x Remote\n"
      "file:///\n"
      "file:///srv/data/   \n"
      "file:///home/u/caf%C3%A9 \n"
      "file:///home/u/%FF\n"
      "file:///home/u/bad%zz%2 Label with  spaces \n"
      "\n"
      "file:// Root\n"
      "file://\n"
      "FILE:///x\n"
      "file:///home/u/..\n"
      "file:///home/u/last";
  // Seven of the fourteen lines survive. A blank label counts as none, and the last path component
  // is used instead: "/srv/data/" gives "data". The malformed escapes %zz and %2 stay as written,
  // but the line with %FF is dropped.
  std::vector<Bookmark> expected = {
      {"My Music", "/home/u/My Music"},
      {"Projects", "/home/u/Work"},
      {"data", "/srv/data/"},
      {"café", "/home/u/café"},
      {"Label with  spaces", "/home/u/bad%zz%2"},
      {"Root", ""},
      {"last", "/home/u/last"},
  };
  EXPECT_EQ(config::gtk_bookmarks(text), expected);
}

TEST(LegacyBookmarks, EntriesAsObjectsOrPairs) {
  auto doc = config::parse_document(
      R"([{"name": " Music ", "path": "/home/u/Music", "icon": "x"}, ["Docs", "/home/u/Docs"]])");
  ASSERT_TRUE(doc);
  auto list = config::read_bookmarks(*doc);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::vector<Bookmark>{{" Music ", "/home/u/Music"}, {"Docs", "/home/u/Docs"}}));

  struct Case {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"name": "a", "path": "/a"})", "invalid type: map, expected a sequence"},
      {R"([{"name": "a"}])", "missing field `path`"},
      {R"([{"name": "a", "path": "/a", "path": "/b"}])", "duplicate field `path`"},
      {R"([{"name": 1, "path": "/a"}])", "invalid type: integer `1`, expected a string"},
      {R"([["a"]])", "invalid length 1, expected struct Bookmark with 2 elements"},
      {R"([["a", "/a", "x"]])", "invalid length 3, expected fewer elements in array"},
      {R"(["a"])", "invalid type: string \"a\", expected struct Bookmark"},
  };
  // Each text is valid JSON, so the refusal has to come from read_bookmarks.
  for (const auto& c : refused) {
    auto d = config::parse_document(c.text);
    ASSERT_TRUE(d);
    auto r = config::read_bookmarks(*d);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}
