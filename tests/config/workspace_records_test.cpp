/*
 * Covers the stored records of workspaces: definitions, the index and the live state. Text goes
 * through config::parse_document and then a read function, which turns it into a record or a
 * message about the first fault; to_json leads back to text. Reading checks the shape of a
 * definition and validate() checks its values, so the two are tested apart. Tests of values start
 * from a good record in memory, those of reading from a small text with one member altered.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "config/json_file.hpp"
#include "config/workspace_records.hpp"

using namespace tovrel;
using namespace tovrel::workspaces;

namespace {

// The baseline each validation case alters, so it has to pass by itself; the first case, which
// changes nothing, proves that.
Definition valid() {
  Definition d;
  d.id = "0123456789abcdef0123456789abcdef";
  d.name = "Work";
  d.icon = "rocket";
  d.color = "teal";
  d.theme = Theme{"fjord", "dark"};
  d.startup = Startup::resume;
  return d;
}

std::string validation(const Definition& d) {
  auto r = validate(d);
  return r ? "ok" : r.error().message;
}

Result<Definition> definition_from(const std::string& text) {
  // A text that does not parse ends here with the parser's own error. Otherwise the document goes
  // along with its value to read_definition, which also has to report members written twice.
  auto doc = config::parse_document(text);
  if (!doc) return fail(doc.error());
  return read_definition(doc->value, *doc);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text must end exactly with the closing brace, because again() below inserts just before the
// last character.
const char* MINIMAL = R"({"schemaVersion": 1, "id": "abc", "name": "W", "icon": "home", "color": "red",
                          "theme": {"palette": "tovrel", "style": "auto"}, "startup": "resume"})";

}  // namespace

TEST(WorkspaceRecords, NewIdsAreDistinctHexadecimal) {
  std::string a = new_id();
  std::string b = new_id();
  EXPECT_NE(a, b);
  // regex_match has to cover the whole string, so this also fixes the length at 32 characters.
  for (const auto& id : {a, b}) EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_GT(now(), 1600000000u);
}

TEST(WorkspaceRecords, DefinitionChecksInOrder) {
  // Each case gets a fresh copy of the baseline, so changes do not add up. The name limit counts
  // characters and not bytes: sixty "é" take 120 bytes in UTF-8 and still pass. A name of blanks
  // fails even if one of them is the wide space U+3000. An id may have 64 characters, but not 65.
  struct Case {
    std::function<void(Definition&)> change;
    std::string message;
  } cases[] = {
      {[](Definition&) {}, "ok"},
      {[](Definition& d) { d.id = "ABC"; }, "invalid workspace id"},
      {[](Definition& d) { d.id = ""; }, "invalid workspace id"},
      {[](Definition& d) { d.id = std::string(65, 'a'); }, "invalid workspace id"},
      {[](Definition& d) { d.id = "a/b"; }, "invalid workspace id"},
      {[](Definition& d) { d.id = std::string(64, '-'); }, "ok"},
      {[](Definition& d) { d.name = repeat("é", 60); }, "ok"},
      {[](Definition& d) { d.name = repeat("é", 61); }, "Use a name of 1 to 60 characters"},
      {[](Definition& d) { d.name = " \u3000 "; }, "Use a name of 1 to 60 characters"},
      {[](Definition& d) { d.name = "  Work  "; }, "ok"},
      {[](Definition& d) { d.schema_version = 2; }, "unsupported workspace version"},
      {[](Definition& d) {
         // Both the version and the id are wrong here, and the message shows that the id is
         // checked first.
         d.schema_version = 2;
         d.id = "AB";
       },
       "invalid workspace id"},
      {[](Definition& d) { d.icon = "Rocket"; }, "unknown icon Rocket"},
      {[](Definition& d) { d.color = "grey"; }, "unknown colour grey"},
      {[](Definition& d) { d.theme.palette = "nord"; }, "settings.json: invalid value for palette"},
      {[](Definition& d) { d.theme.style = "system"; }, "settings.json: invalid value for theme"},
      {[](Definition& d) {
         d.settings = {{"zoom", 3}};
       },
       "ok"},
      {[](Definition& d) {
         d.settings = {{"split", true}};
       },
       "split is not a workspace setting"},
      {[](Definition& d) {
         // The keys are visited in byte order, so split is the one named although uiScale is
         // written before it.
         d.settings = {{"uiScale", 120}, {"split", true}};
       },
       "split is not a workspace setting"},
      {[](Definition& d) {
         // zoom is allowed among the workspace settings, so this gets past the key check and fails
         // on its value, with the message of the settings validation.
         d.settings = {{"zoom", 9}};
       },
       "settings.json: invalid value for zoom"},
      {[](Definition& d) {
         // The same key and value pass under settings above: each of the two places has its own
         // list of allowed keys.
         d.layout.view = {{"zoom", 3}};
       },
       "zoom is not a layout setting"},
      {[](Definition& d) {
         d.layout.view = {{"splitRatio", 0.95}};
       },
       "settings.json: invalid value for splitRatio"},
      {[](Definition& d) {
         // The inner braces make a JSON array with the one string "a", which is the form collapsed
         // needs.
         d.layout.view = {{"splitRatio", 0.3}, {"collapsed", {"a"}}};
       },
       "ok"},
  };
  for (const auto& c : cases) {
    Definition d = valid();
    c.change(d);
    EXPECT_EQ(validation(d), c.message) << d.id << " " << d.name;
    if (c.message == "ok" && d.name == "  Work  ") {
      EXPECT_EQ(d.name, "  Work  ");  // the check leaves the stored text alone
    }
  }
  // Trimming is the work of name(), which returns the shortened text; validate() only judges the
  // name.
  EXPECT_EQ(*name("  Work  "), "Work");
}

TEST(WorkspaceRecords, ReadingDefinitions) {
  auto minimal = definition_from(MINIMAL);
  ASSERT_TRUE(minimal) << minimal.error().message;
  // Members left out are filled in: settings and the layout view become empty objects rather than
  // null, the panes stay unset and both times are 0.
  EXPECT_EQ(minimal->settings, SortedJson::object());
  EXPECT_FALSE(minimal->layout.panes);
  EXPECT_EQ(minimal->layout.view, SortedJson::object());
  EXPECT_EQ(minimal->created, 0u);
  EXPECT_EQ(minimal->updated, 0u);

  // MINIMAL with one member replaced, or with a member written a second time.
  auto with = [](const std::string& key, const std::string& value) {
    // The old member is erased first, so the new one is not a duplicate. The value is then pasted
    // in as text before the closing brace, which lets a case hold a repeated member inside it,
    // such as a theme with style twice.
    SortedJson j = SortedJson::parse(MINIMAL);
    j.erase(key);
    std::string text = j.dump();
    return text.substr(0, text.size() - 1) + ",\"" + key + "\":" + value + "}";
  };
  auto again = [](const std::string& member) {
    // Works on the text because a SortedJson keeps one entry per key and would lose the second
    // name.
    std::string text = MINIMAL;
    return text.insert(text.size() - 1, ", " + member);
  };
  auto without = [](const std::string& key) {
    SortedJson j = SortedJson::parse(MINIMAL);
    j.erase(key);
    return j.dump();
  };
  // Being absent and being null are different things: settings may be left out, as in MINIMAL, but
  // null is refused. 4294967296 is one more than the largest 32-bit unsigned number, so it fails
  // for schemaVersion.
  struct Case {
    std::string text;
    std::string message;
  } refused[] = {
      {without("startup"), "missing field `startup`"},
      {without("theme"), "missing field `theme`"},
      {without("schemaVersion"), "missing field `schemaVersion`"},
      {again(R"("name": "again")"), "duplicate field `name`"},
      {again(R"("startup": "resume")"), "duplicate field `startup`"},
      {with("startup", R"("later")"), "unknown variant `later`, expected `resume` or `layout`"},
      {with("startup", R"({"layout": null, "resume": null})"), "invalid value: map, expected map with a single key"},
      {with("theme", R"({"palette": "fjord"})"), "missing field `style`"},
      {with("theme", R"({"palette": "a", "style": "b", "style": "c"})"), "duplicate field `style`"},
      {with("theme", R"("fjord")"), "invalid type: string \"fjord\", expected struct Theme"},
      {with("layout", R"({"view": [], "panes": null})"), "invalid type: sequence, expected a map"},
      {with("layout", R"({"panes": null, "panes": null})"), "duplicate field `panes`"},
      {with("settings", "null"), "invalid type: null, expected a map"},
      {with("created", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("schemaVersion", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("name", "5"), "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected struct Definition"},
  };
  for (const auto& c : refused) {
    auto r = definition_from(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }

  // A startup may also be an object whose single key is the variant, with null as its value; it
  // reads the same as the plain string.
  auto object_form = definition_from(with("startup", R"({"layout": null})"));
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->startup, Startup::layout);
}

TEST(WorkspaceRecords, WrittenFormKeepsUnknownMembersAfterTheKnownOnes) {
  // The members are shuffled on purpose, because the written order must not depend on the order
  // read. Unknown top-level members survive, pinned before zeta, but the unknown x inside theme is
  // dropped. The missing created is written as 0, and the blanks around the name stay.
  auto d = definition_from(R"({"zeta": 1, "pinned": true, "schemaVersion": 1, "id": "abc", "name": " W ",
      "icon": "home", "color": "red", "theme": {"style": "auto", "palette": "tovrel", "x": 1}, "startup": "layout",
      "settings": {"zoom": 1, "viewMode": "list"}, "layout": {"view": {}, "panes": {"right": {"tabs": [], "active": 0}, "left": {"tabs": [], "active": 0},
      "active": "left"}}, "updated": 7})");
  ASSERT_TRUE(d) << d.error().message;
  std::string text = *config::pretty(to_json(*d));
  // The comparison is exact to the byte, including the indent of two spaces and the newline after
  // the last brace.
  EXPECT_EQ(text, R"({
  "schemaVersion": 1,
  "id": "abc",
  "name": " W ",
  "icon": "home",
  "color": "red",
  "theme": {
    "palette": "tovrel",
    "style": "auto"
  },
  "settings": {
    "viewMode": "list",
    "zoom": 1
  },
  "layout": {
    "panes": {
      "left": {
        "tabs": [],
        "active": 0
      },
      "right": {
        "tabs": [],
        "active": 0
      },
      "active": "left"
    },
    "view": {}
  },
  "startup": "layout",
  "created": 0,
  "updated": 7,
  "pinned": true,
  "zeta": 1
}
)");
}

TEST(WorkspaceRecords, IndexAndLiveState) {
  auto doc = config::parse_document(
      R"({"schemaVersion": 1, "order": ["b", "a"], "defaults": {"h/u": "a"}, "note": {"x": 1}, "active": null})");
  ASSERT_TRUE(doc);
  auto index = read_index(doc->value, *doc);
  ASSERT_TRUE(index) << index.error().message;
  // The known members come first in a fixed order, then the unknown note; a null active is written
  // out and not left away.
  EXPECT_EQ(to_json(*index).dump(),
            R"({"schemaVersion":1,"order":["b","a"],"active":null,"defaults":{"h/u":"a"},"note":{"x":1}})");

  auto no_order = config::parse_document(R"({"schemaVersion": 1})");
  EXPECT_EQ(read_index(no_order->value, *no_order).error().message, "missing field `order`");

  auto live_doc = config::parse_document(R"({"view": {"split": true}, "extra": 1, "version": 1})");
  auto live = read_live_state(live_doc->value, *live_doc);
  ASSERT_TRUE(live);
  // Unlike the index, the live state does not carry unknown members along: extra is gone. The
  // missing workspace is written as null.
  EXPECT_EQ(to_json(*live).dump(), R"({"version":1,"workspace":null,"view":{"split":true}})");
  // Repeating a member is an error even when both values are equal.
  auto twice = config::parse_document(R"({"version": 1, "version": 1})");
  EXPECT_EQ(read_live_state(twice->value, *twice).error().message, "duplicate field `version`");
}
