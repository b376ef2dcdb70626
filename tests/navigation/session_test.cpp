/*
 * Pins down how saved session records are read from JSON, written back and cleaned for restoring.
 * Table cases send JSON text through read_workspace and compare the exact message, so the wording
 * of the errors is part of the contract. Other tests compare dumped records, round-trip a
 * Workspace, take terminal lists out of its tabs and build a SavedTab from live state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/json_file.hpp"
#include "config/session.hpp"

using namespace tovrel;
using namespace tovrel::session;

namespace {

std::string read_error(const std::string& text) {
  auto r = read_workspace(Json::parse(text));
  return r ? std::string("ok") : r.error().message;
}

std::string pane(const std::string& tabs) { return R"({"tabs": [)" + tabs + R"(], "active": 0})"; }

// The active argument is spliced in as raw JSON, so a string must bring its own quotes; a case can
// therefore also pass an object.
std::string layout(const std::string& left_tabs, const std::string& active = R"("left")") {
  return R"({"left": )" + pane(left_tabs) + R"(, "right": )" + pane("") + R"(, "active": )" + active + "}";
}

}  // namespace

TEST(SessionRecords, ReadingFollowsTheRecordRules) {
  struct Case {
    std::string text;
    std::string expected;  // "ok" or the message
  };
  // A record may be an object or an array, where position picks the field: five elements are one
  // too many for a tab, and one is too few for a terminal. 4294967296 is 2^32, one above the
  // largest u32. Unknown keys such as title are ignored.
  const Case cases[] = {
      {layout(R"({"path": "/a"})"), "ok"},
      {layout(R"({"back": []})"), "missing field `path`"},
      {layout(R"({"path": "/a", "title": "kept out"})"), "ok"},
      {layout(R"({"path": "/a", "back": "x"})"), R"(invalid type: string "x", expected a sequence)"},
      {layout(R"(["/a"])"), "ok"},
      {layout(R"(["/a", [], [], null, 1])"), "invalid length 5, expected fewer elements in array"},
      {layout(R"({"path": "/a", "terminals": {"terminals": [["sh"]]}})"),
       "invalid length 1, expected struct SavedTerminal with 4 elements"},
      {layout(R"({"path": "/a", "terminals": {"terminals": [], "next_number": 4294967296}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {layout(R"({"path": "/a"})", R"("top")"), "unknown variant `top`, expected `left` or `right`"},
      {layout(R"({"path": "/a"})", R"({"right": null})"), "ok"},
      {R"({"left": {"tabs": [], "active": 0}, "active": "left"})", "missing field `right`"},
      {R"({"left": {"tabs": [], "active": -1}, "right": {"tabs": [], "active": 0}, "active": "left"})",
       "invalid value: integer `-1`, expected u64"},
      {R"("left")", R"(invalid type: string "left", expected struct Workspace)"},
      {layout("7"), "invalid type: integer `7`, expected struct SavedTab"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;

  // A key given twice in a file is refused.
  auto doc = config::parse_document(R"({"left": {"tabs": [{"path": "/a", "path": "/b"}], "active": 0},
                                        "right": {"tabs": [], "active": 0}, "active": "left"})");
  ASSERT_TRUE(doc);
  // The document goes in beside its value because a parsed JSON object holds one value per key, so
  // the value alone cannot show the repetition.
  auto twice = read_workspace(doc->value, *doc);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `path`");
}

TEST(SessionRecords, DefaultsAndTheWrittenForm) {
  auto tab = read_tab(Json::parse(R"({"path": "/a"})"));
  ASSERT_TRUE(tab);
  EXPECT_TRUE(tab->back.empty() && tab->forward.empty() && !tab->terminals);
  EXPECT_EQ(to_json(*tab).dump(), R"({"path":"/a","back":[],"forward":[]})");

  auto terminals = read_terminals(Json::parse(R"({"terminals": []})"));
  ASSERT_TRUE(terminals);
  EXPECT_EQ(to_json(*terminals).dump(), R"({"terminals":[],"active":0,"shown":false,"next_number":0})");

  SavedTerminal t{"sh", false, "/srv", std::nullopt};
  EXPECT_EQ(to_json(t).dump(), R"({"name":"sh","named":false,"folder":"/srv"})");

  // Written and read back, a layout is the same.
  Workspace w;
  w.left.tabs.push_back(SavedTab{"local:///a", {"local:///b"}, {}, SavedTerminals{{t}, 0, true, 3}});
  // The right pane has no tabs, so index 2 points at nothing; reading must still return it
  // unchanged.
  w.right.active = 2;
  w.active = state::PaneId::right;
  auto back = read_workspace(to_json(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, w);
}

TEST(SessionRecords, TerminalListsAreTakenOutAndCleaned) {
  Workspace w;
  SavedTerminals many;
  for (int i = 0; i < 20; ++i)
    many.terminals.push_back(SavedTerminal{"t" + std::to_string(i), false, i == 0 ? "" : "/f", std::nullopt});
  many.active = 30;
  // This is 2 + 262144 + 10 = 262156 bytes. The expected result is just the text after the
  // newline, so the long first line is dropped whole, not cut in the middle.
  std::string long_output = "\xC3\xA9" + std::string(262144, 'x') + "\nlast line";
  SavedTerminals one{{SavedTerminal{"big", true, "/f", long_output}}, 0, true, 7};
  SavedTerminals empty{{SavedTerminal{"none", false, "", std::nullopt}}, 0, false, 0};
  w.left.tabs = {SavedTab{"/a", {}, {}, many}, SavedTab{"/b", {}, {}, std::nullopt}, SavedTab{"/c", {}, {}, empty}};
  w.right.tabs = {SavedTab{"/d", {}, {}, one}};

  auto [left, right] = w.terminal_lists();
  for (const auto& tab : w.left.tabs) EXPECT_FALSE(tab.terminals);
  ASSERT_EQ(left.size(), 3u);
  ASSERT_TRUE(left[0]);
  EXPECT_EQ(left[0]->terminals.size(), 15u);  // the first 16, less the one without a folder
  EXPECT_EQ(left[0]->terminals.front().name, "t1");
  // The saved index 30 is held to the last of the 15 kept terminals: 15 - 1 = 14.
  EXPECT_EQ(left[0]->active, 14u);
  EXPECT_FALSE(left[1]);
  // The single terminal here had no folder, so the tab gets no list at all instead of an empty
  // one.
  EXPECT_FALSE(left[2]);
  ASSERT_EQ(right.size(), 1u);
  ASSERT_TRUE(right[0] && right[0]->terminals[0].scrollback);
  EXPECT_EQ(*right[0]->terminals[0].scrollback, "last line");
  EXPECT_EQ(right[0]->next_number, 7u);
}

TEST(SessionRecords, SavedTabFromALiveTabKeepsTheWholeHistory) {
  state::TabState live;
  live.current_path = router::Location("local:///x");
  for (int i = 0; i < 80; ++i) live.back.push_back("local:///b" + std::to_string(i));
  live.forward = {"local:///f"};
  auto saved = SavedTab::from(live);
  EXPECT_EQ(saved.path, "local:///x");
  EXPECT_EQ(saved.back.size(), 80u);
  EXPECT_EQ(saved.forward, live.forward);
  EXPECT_FALSE(saved.terminals);
}
