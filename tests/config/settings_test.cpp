/*
 * Checks the validation of settings documents, the upgrade of older keys and the lists that
 * classify settings. Small helpers build JSON text for one setting, and check() wraps that value
 * in an otherwise valid document, so a refusal can only come from the setting under test. The
 * tables then compare exact messages. The last test ties the class lists to the default settings,
 * whose keys they must name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/classes.hpp"
#include "config/settings.hpp"

using namespace tovrel;

namespace {

SortedJson parse(const std::string& text) { return SortedJson::parse(text); }

// The check's message for {"schemaVersion": 1, key: value}, or "ok".
std::string check(const std::string& key, const std::string& value) {
  // Without a valid version each case would stop at the version message and never reach its own
  // key.
  SortedJson doc = {{"schemaVersion", 1}};
  // The value is JSON text, so a string setting must bring its own quotes: "\"grid\"" is a string,
  // while "80" is a number.
  doc[key] = parse(value);
  auto r = config::validate_settings(doc);
  return r ? "ok" : r.error().message;
}

// The parentheses matter: with braces this would be a string of two characters, the one with code
// 64 and 'a'.
const std::string HEX(64, 'a');

// A "servers" value with the given saved and recent entries.
std::string servers(const std::string& saved, const std::string& recent = "") {
  // The entries are pasted in as text. An empty argument gives an empty array, and a caller
  // passing several entries must put the commas between them.
  return R"({"saved": [)" + saved + R"(], "recent": [)" + recent + "]}";
}

// The start argument is JSON text while target and kind are plain text. So "\"\"" writes an empty
// startPath, and "" leaves the member out altogether. Whatever is passed as more must begin with
// its own comma.
std::string saved_entry(const std::string& target, const std::string& kind, const std::string& start = "\"~/src\"",
                        const std::string& more = "") {
  std::string e = R"({"target": ")" + target + R"(", "name": "Work", "kind": ")" + kind + "\"";
  if (!start.empty()) e += R"(, "startPath": )" + start;
  return e + more + "}";
}

std::string recent_entry(const std::string& target, const std::string& path) {
  return R"({"target": ")" + target + R"(", "path": ")" + path + "\"}";
}

std::string places(const std::string& extra = "", bool names = true) {
  // The std::string around the choice is needed, as two plain character pointers cannot be added.
  // Like more above, extra has to start with a comma.
  return R"({"order": ["home"], "hidden": [], "folders": [{"path": "local:///a", "name": "A"}])" +
         std::string(names ? R"(, "names": {"home": "Home"})" : "") + extra + "}";
}

}  // namespace

TEST(Settings, TheBuiltInDefaultPassesAndListsEveryKey) {
  const SortedJson& d = config::default_settings();
  EXPECT_TRUE(config::validate_settings(d));
  // An exact count, so adding or removing a default setting means changing this number too.
  EXPECT_EQ(d.size(), 49u);
  EXPECT_EQ(d.begin().key(), "checkUpdates");  // kept in byte order, whatever the text's order
  EXPECT_EQ((--d.end()).key(), "zoom");
}

TEST(Settings, VersionCheck) {
  const std::string message = "configuration must be an object with schemaVersion: 1";
  // The version must be the integer 1: the float 1.0 and the string "1" are both refused, as is a
  // root that is not an object.
  for (const char* bad : {R"({"schemaVersion": 1.0})", R"({"schemaVersion": "1"})", R"({"schemaVersion": 2})",
                          R"({"schemaVersion": -1})", R"({})", R"([{"schemaVersion": 1}])", "null"}) {
    auto r = config::validate_settings(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, message) << bad;
  }
  EXPECT_TRUE(config::validate_settings(parse(R"({"schemaVersion": 1})")));
  // Keys the validator does not know are passed over whatever their value, unlike unknown groups
  // and actions in a keymap document.
  EXPECT_TRUE(config::validate_settings(parse(R"({"schemaVersion": 1, "unknown": [1, 2], "sidebarView": 5})")));
}

TEST(Settings, AcceptedAndRefusedValues) {
  // Both lists hold JSON texts for one key. Many pairs sit on either side of a limit, such as 600
  // and 600.5 for sidebarWidth, so a moved limit shows up here.
  struct Case {
    std::string key;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
  };
  // Whole-number settings refuse a float even when its value is whole: uiScale takes 100 but not
  // 100.0, whereas sidebarWidth takes 600.0. The second refused installId has the right length and
  // number of dashes, with one dash in the wrong place. For servers, an ssh entry may have an
  // empty startPath but not a missing one, a null color passes where a blank one fails, and two
  // saved entries may not share a target.
  const std::vector<Case> cases = {
      {"uiScale", {"80", "100", "200"}, {"105", "210", "70", "100.0", "-100", "\"100\""}},
      {"zoom", {"0", "5"}, {"6", "-1", "2.0"}},
      {"viewMode", {"\"grid\"", "\"list\"", "\"compact\"", "\"columns\""}, {"\"tiles\"", "\"Grid\"", "1"}},
      {"sortKey", {"\"modified\""}, {"\"date\""}},
      {"showHidden", {"true", "false"}, {"0", "\"true\"", "null"}},
      {"splitRatio", {"0.1", "0.9", "0.5"}, {"0.95", "0.05", "\"0.5\""}},
      {"sidebarWidth", {"140", "600", "232.5", "600.0"}, {"600.5", "139"}},
      {"millerWidth", {"160", "480"}, {"481"}},
      {"sidebarPlacesHeight", {"80", "4000"}, {"4001"}},
      {"terminalHeight", {"120"}, {"119.9"}},
      {"terminalListWidth", {"480"}, {"480.01"}},
      {"previewWidth", {"240", "640"}, {"641"}},
      {"palette", {"\"tovrel\"", "\"inkstone\"", "\"fjord\""}, {"\"Fjord\"", "\"nord\""}},
      {"theme", {"\"auto\"", "\"dark\""}, {"\"system\""}},
      {"searchLayout", {"\"tree\"", "\"flat\""}, {"\"list\""}},
      {"commandBar", {"\"hidden\""}, {"\"none\""}},
      {"skippedUpdate",
       {"\"\"", "\"1.2.3\"", "\"0.9.6\"", "\"10.20.30\""},
       {"\"1.2\"", "\"1..3\"", "\"a.b.c\"", "\"1.2.3.4\"", "\"1.2.\"", "\"1.2.33333333333333333333333333333\""}},
      {"installId",
       {"\"\"", "\"123e4567-e89b-12d3-a456-426614174000\""},
       {"\"123E4567-e89b-12d3-a456-426614174000\"", "\"123e4567e89b-12d3-a456-426614174000-\"",
        "\"123e4567-e89b-12d3-a456-42661417400\""}},
      {"columns", {"[]", "[\"size\", \"size\", \"permissions\"]"}, {"[\"name\"]", "\"size\"", "[1]"}},
      {"collapsed", {"[]", "[\"\", \"any\"]"}, {"[1]", "{}"}},
      {"paneViews",
       {"{}", R"({"left": {"viewMode": "list", "zoom": 0, "other": 1}})"},
       {R"({"middle": {"viewMode": "list", "zoom": 0}})", R"({"left": {"viewMode": "list"}})",
        R"({"right": {"viewMode": "list", "zoom": 6}})"}},
      {"paneSorts",
       {R"({"right": {"sortKey": "size", "sortDesc": true, "foldersFirst": false}})"},
       {R"({"right": {"sortKey": "size", "sortDesc": true}})"}},
      {"columnWidths",
       {"{}", R"({"left": {}})", R"({"left": {"name": 80, "permissions": 1600}})"},
       {R"({"left": {"name": 79}})", R"({"left": {"owner": 100}})", R"({"left": {"name": 100.0}})"}},
      {"servers",
       {servers(""), servers(saved_entry("work", "ssh")),
        servers(saved_entry("work", "ssh", "\"\"", R"(, "color": null, "icon": "rocket")")),
        servers(saved_entry("gdrive:ann@example.com", "gdrive", "\"~\"")),
        servers(saved_entry("ftp:" + HEX, "ftp", "\"/pub\"")), servers("", recent_entry("work", "ssh://work/")),
        servers("", recent_entry("s3:" + HEX, "s3://" + HEX + "/bucket")),
        servers("", recent_entry("gdrive:ann", "gdrive://ann/x"))},
       {servers(saved_entry("work", "ftp")), servers(saved_entry("work", "ssh", "")),
        servers(saved_entry("webdav:" + HEX, "webdav")),
        servers(saved_entry("work", "ssh") + "," + saved_entry("work", "ssh")),
        servers(saved_entry("work", "ssh", "\"~/src\"", R"(, "color": " ")")), servers(saved_entry("-work", "ssh")),
        servers(saved_entry("my host", "ssh")), servers(saved_entry("ftp:" + HEX.substr(1), "ftp", "\"/\"")),
        servers("", recent_entry("work", "ssh://work")), servers("", recent_entry("work", "ssh://other/")),
        R"({"saved": []})", "[]"}},
      {"sidebarPlaces",
       {places(), places(R"(, "styles": {"home": {"icon": "rocket", "color": "teal"}})"), places(R"(, "other": 1)")},
       {places("", false), places(R"(, "styles": {"home": {"icon": "spaceship"}})"),
        places(R"(, "styles": {"home": {"size": 2}})"),
        R"({"order": ["a", "a"], "hidden": [], "folders": [], "names": {}})",
        R"({"order": [" "], "hidden": [], "folders": [], "names": {}})",
        R"({"order": [], "hidden": [], "folders": [{"path": "/a", "name": "A"}, {"path": "/a", "name": "B"}], "names": {}})",
        R"({"order": [], "hidden": [], "folders": [{"path": "/a"}], "names": {}})",
        R"({"order": [], "hidden": [], "folders": [], "names": {"a": ""}})"}},
  };
  for (const auto& c : cases) {
    for (const auto& v : c.accepted) EXPECT_EQ(check(c.key, v), "ok") << c.key << " = " << v;
    // The message names just the top-level key, even when the fault lies deep inside, as with a
    // bad icon in the styles of sidebarPlaces.
    for (const auto& v : c.refused)
      EXPECT_EQ(check(c.key, v), "settings.json: invalid value for " + c.key) << c.key << " = " << v;
  }
}

TEST(Settings, TwentyRecentServersPassAndTwentyOneFail) {
  std::string recent;
  for (int i = 0; i < 21; ++i) {
    // The check runs before the append below, so at i == 20 the text holds host0 to host19, which
    // is twenty entries. After the loop it holds twenty-one.
    if (i == 20) {
      EXPECT_EQ(check("servers", servers("", recent)), "ok");
    }
    recent += (i ? "," : "") + recent_entry("host" + std::to_string(i), "ssh://host" + std::to_string(i) + "/");
  }
  EXPECT_EQ(check("servers", servers("", recent)), "settings.json: invalid value for servers");
}

TEST(Settings, TheFirstBadKeyInByteOrderIsReported) {
  // Uppercase sorts before lowercase, so Zed comes first but is unknown and skipped. Next comes
  // viewMode, ahead of zoom, although zoom is written first and is bad as well.
  auto r = config::validate_settings(parse(R"({"schemaVersion": 1, "zoom": 9, "viewMode": "tiles", "Zed": 1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "settings.json: invalid value for viewMode");
}

TEST(Settings, PartialCheckReplacesTheVersion) {
  EXPECT_TRUE(config::validate_partial(parse(R"({"viewMode": "list"})")));
  // A full validation would refuse version 7. It passes here because the partial check puts its
  // own version in place of the given one.
  EXPECT_TRUE(config::validate_partial(parse(R"({"viewMode": "list", "schemaVersion": 7})")));
  auto r = config::validate_partial(parse(R"({"viewMode": "tiles"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "settings.json: invalid value for viewMode");
}

TEST(Settings, UpgradeOfOlderKeys) {
  // An explicit searchLayout wins over the old searchGrouped. Only the value false is turned into
  // a layout; true or a value of another type is simply removed, as is sidebarView, while current
  // keys such as zoom stay untouched.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {R"({"searchGrouped": false})", R"({"searchLayout": "flat"})"},
      {R"({"searchGrouped": false, "searchLayout": "tree"})", R"({"searchLayout": "tree"})"},
      {R"({"searchGrouped": true})", R"({})"},
      {R"({"searchGrouped": "no", "sidebarView": "tree", "zoom": 1})", R"({"zoom": 1})"},
  };
  for (const auto& c : cases) {
    SortedJson doc = parse(c.before);
    config::upgrade_legacy(doc);
    EXPECT_EQ(doc, parse(c.after)) << c.before;
  }
}

TEST(Classes, ListsInTheirOrder) {
  const auto& c = workspaces::classes();
  EXPECT_EQ(c.global.size(), 11u);
  // Comparing whole vectors fixes the order as well as the content; it is not byte order, since
  // theme stands before palette.
  EXPECT_EQ(c.theme, (std::vector<std::string>{"theme", "palette"}));
  EXPECT_EQ(c.layout.size(), 14u);
  EXPECT_EQ(c.layout.front(), "split");
  EXPECT_EQ(c.overridable.size(), 21u);
  EXPECT_EQ(c.overridable.back(), "searchLayout");
  EXPECT_EQ(c.icons.size(), 24u);
  EXPECT_EQ(c.icons.back(), "plane");
  EXPECT_EQ(c.colors.size(), 13u);
  EXPECT_EQ(c.colors.front(), "blue");
  // Every classified key is a settings key.
  for (const auto* list : {&c.global, &c.theme, &c.layout, &c.overridable})
    for (const auto& key : *list) EXPECT_TRUE(config::default_settings().contains(key)) << key;
}
