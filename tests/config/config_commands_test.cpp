/*
 * Drives load_config, save_settings and save_keymaps through a Backend and checks both the answers
 * and the files they leave behind. A test lays files into its own temporary folder, sends
 * commands, then reads the files back as bytes or as JSON. The saves need an earlier load_config,
 * because they refuse to work on a missing file. Unchanged bytes or an unchanged inode show that a
 * command wrote nothing. Later tests run saves side by side, first within one process and then
 * from two, and probe the size limit and paths that are not regular files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>

#include "config/json_file.hpp"
#include "config/keymaps.hpp"
#include "config/settings.hpp"
#include "support.hpp"

using namespace tovrel;
using namespace tovrel::config_test;

namespace {

fs::path golden(const std::string& name) { return fs::path(TOVREL_CONFIG_GOLDEN) / name; }

// Tells a rewritten file from an untouched one even when the bytes are equal: a save that puts a
// new file in place of the old one changes the inode.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// A configuration folder laid out as under an XDG configuration folder: <root>/xdg/tovrel, with the GTK
// bookmarks file at <root>/xdg/gtk-3.0/bookmarks.
class ConfigCommands : public ::testing::Test {
 protected:
  fs::path xdg() const { return dir.path() / "xdg"; }
  fs::path cfg() const { return xdg() / "tovrel"; }
  // The Backend is made at the first call, so files that a test lays down before that are already
  // in place when it starts.
  Backend& backend() {
    if (!backend_) backend_ = std::make_unique<Backend>(cfg());
    return *backend_;
  }
  commands::Reply call(const std::string& name, Json args = Json::object()) {
    return backend().call(name, std::move(args));
  }
  SortedJson stored(const std::string& file) { return SortedJson::parse(slurp(cfg() / file)); }

  // Members are destroyed in reverse order, so the Backend goes before the folder it works in.
  // Keep dir declared first.
  TempDir dir;
  std::unique_ptr<Backend> backend_;
};

}  // namespace

TEST_F(ConfigCommands, FirstStartWithGtkAndLegacyBookmarksWritesTheGoldenFiles) {
  spit(xdg() / "gtk-3.0" / "bookmarks", slurp(golden("bookmarks")));
  spit(cfg() / "bookmarks.json", slurp(golden("bookmarks.json")));
  Json legacy = Json::parse(R"({"viewMode": "list", "showHidden": true, "schemaVersion": 7, "unknownThing": 1})");

  auto r = call("load_config", Json{{"legacyPrefs", legacy}});
  ASSERT_TRUE(r.ok) << r.value.dump();

  // The legacy file wins over the GTK list, and is retired unchanged.
  EXPECT_EQ(slurp(cfg() / "settings.json"), slurp(golden("legacy/settings.json")));
  EXPECT_EQ(slurp(cfg() / "keymaps.json"), slurp(golden("keymaps.json")));
  EXPECT_FALSE(fs::exists(cfg() / "bookmarks.json"));
  EXPECT_EQ(slurp(cfg() / "bookmarks.json.migrated"), slurp(golden("bookmarks.json")));

  EXPECT_EQ(r.value["directory"], cfg().string());
  EXPECT_EQ(r.value["settings"], Json(SortedJson::parse(slurp(golden("legacy/settings.json")))));
  EXPECT_EQ(r.value["keymaps"], Json(SortedJson::parse(slurp(golden("keymaps.json")))));
  // The expected order is not alphabetical: Json keeps the order of insertion, so this checks the
  // order of the members as well as their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"directory", "settings", "keymaps"}));

  // The legacy preferences count only once: a second start leaves every file alone.
  auto settings_inode = inode_of(cfg() / "settings.json");
  // This asks for "grid", but settings.json exists by now, so the stored "list" has to stay. The
  // same inode shows that the file was not even rewritten with equal content.
  auto again = call("load_config", Json{{"legacyPrefs", Json{{"viewMode", "grid"}}}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["settings"]["viewMode"], "list");
  EXPECT_EQ(inode_of(cfg() / "settings.json"), settings_inode);
}

TEST_F(ConfigCommands, FirstStartWithOnlyGtkBookmarksWritesTheGoldenFiles) {
  spit(xdg() / "gtk-3.0" / "bookmarks", slurp(golden("bookmarks")));
  // A null legacyPrefs counts as having none. The second load below leaves the argument out
  // altogether, which is accepted too.
  auto r = call("load_config", Json{{"legacyPrefs", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(slurp(cfg() / "settings.json"), slurp(golden("gtk/settings.json")));
  EXPECT_EQ(slurp(cfg() / "keymaps.json"), slurp(golden("keymaps.json")));
  EXPECT_FALSE(fs::exists(cfg() / "bookmarks.json.migrated"));

  // The GTK list is read only on the start that creates settings.json.
  spit(xdg() / "gtk-3.0" / "bookmarks", "file:///opt/new\n");
  ASSERT_TRUE(call("load_config").ok);
  EXPECT_EQ(slurp(cfg() / "settings.json"), slurp(golden("gtk/settings.json")));
}

TEST_F(ConfigCommands, ALegacyPreferenceThatFailsTheCheckIsSkippedWithANote) {
  ::testing::internal::CaptureStderr();
  // Only zoom is out of range. The two valid preferences must still be taken over, and zoom must
  // end at its default of 2 instead of making the load fail.
  auto r = call("load_config", Json{{"legacyPrefs", Json{{"zoom", 9}, {"showHidden", true}, {"uiScale", 120}}}});
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(err, "settings: skipped invalid legacy setting zoom\n");
  SortedJson s = stored("settings.json");
  EXPECT_EQ(s["zoom"], 2);
  EXPECT_EQ(s["showHidden"], true);
  EXPECT_EQ(s["uiScale"], 120);
}

TEST_F(ConfigCommands, UnreadableLegacyBookmarksStayWithANote) {
  // The first two texts are valid JSON of the wrong shape, and the third is not JSON at all. All
  // three must lead to the same outcome: a successful load, one note, and the file left under its
  // old name.
  struct Case {
    std::string content;
    std::string note;  // after "settings: kept unreadable "
  } cases[] = {
      {R"({"name": "a", "path": "/a"})",
       (cfg() / "bookmarks.json").string() + ": invalid type: map, expected a sequence"},
      {R"([{"name": "a"}])", (cfg() / "bookmarks.json").string() + ": missing field `path`"},
      {"[", (cfg() / "bookmarks.json").string() + ": parse error at line 1, column 2"},
  };
  ASSERT_TRUE(call("load_config").ok);  // settings.json exists from here on
  for (const auto& c : cases) {
    spit(cfg() / "bookmarks.json", c.content);
    ::testing::internal::CaptureStderr();
    auto r = call("load_config");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << c.content;
    // rfind with position 0 is a prefix test, as the parse error may go on after the column.
    // Counting line breaks then makes sure that there is one note and no more.
    EXPECT_EQ(err.rfind("settings: kept unreadable " + c.note, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(slurp(cfg() / "bookmarks.json"), c.content);
  }
}

TEST_F(ConfigCommands, LegacyBookmarksThatAddNothingAreRetiredWithoutWritingSettings) {
  spit(cfg() / "bookmarks.json", R"([["Music", "/home/u/Music"]])");
  ASSERT_TRUE(call("load_config").ok);
  EXPECT_EQ(stored("settings.json")["sidebarPlaces"]["folders"],
            SortedJson::parse(R"([{"name": "Music", "path": "local:///home/u/Music"}])"));

  // Putting the retired file back makes the next load meet a bookmark that settings.json already
  // holds. Nothing is added, so settings.json keeps its inode, yet the legacy file must be retired
  // again or it would be looked at on every start.
  fs::rename(cfg() / "bookmarks.json.migrated", cfg() / "bookmarks.json");
  auto inode = inode_of(cfg() / "settings.json");
  ASSERT_TRUE(call("load_config").ok);
  EXPECT_EQ(inode_of(cfg() / "settings.json"), inode);
  EXPECT_FALSE(fs::exists(cfg() / "bookmarks.json"));
  EXPECT_TRUE(fs::exists(cfg() / "bookmarks.json.migrated"));
}

TEST_F(ConfigCommands, StoredDocumentsAreUpgradedCheckedAndRenamed) {
  spit(cfg() / "settings.json", R"({"schemaVersion": 1, "searchGrouped": false, "sidebarView": "x", "mine": 5})");
  spit(cfg() / "keymaps.json", R"({"schemaVersion": 1, "bindings": {"spaceReport": ["Mod+u"]}})");
  auto r = call("load_config");
  ASSERT_TRUE(r.ok) << r.value.dump();
  // searchGrouped false turns into searchLayout "flat", the unknown sidebarView is dropped from
  // the answer, and the member "mine" is kept.
  EXPECT_EQ(r.value["settings"], Json::parse(R"({"mine": 5, "schemaVersion": 1, "searchLayout": "flat"})"));
  // The upgrade alone writes nothing; the rename writes the keymaps back at once.
  EXPECT_EQ(stored("settings.json")["searchGrouped"], false);
  EXPECT_EQ(stored("keymaps.json"),
            SortedJson::parse(R"({"schemaVersion": 1, "bindings": {"cleanFolder": ["Mod+u"]}})"));

  spit(cfg() / "settings.json", R"({"schemaVersion": 1, "zoom": "big"})");
  auto bad = call("load_config");
  EXPECT_EQ(message_of(bad), "settings.json: invalid value for zoom");
  // The settings are made valid again first, so that the keymaps are the only thing left for the
  // load to refuse.
  spit(cfg() / "settings.json", R"({"schemaVersion": 1})");
  spit(cfg() / "keymaps.json", R"({"schemaVersion": 1, "vim": {"dance": []}})");
  EXPECT_EQ(message_of(call("load_config")), "keymaps.json: unknown action dance");
}

TEST_F(ConfigCommands, SaveSettings) {
  // The patch itself is valid here, so the missing file is the sole reason for the refusal. A save
  // does not create the file from defaults.
  EXPECT_EQ(message_of(call("save_settings", Json{{"patch", Json{{"zoom", 3}}}})),
            "settings.json is missing; reload Tovrel");
  EXPECT_EQ(message_of(call("save_settings")), "command save_settings missing required key patch");
  ASSERT_TRUE(call("load_config").ok);
  const std::string before = slurp(cfg() / "settings.json");

  // A patch is taken whole or not at all: zoom 3 is valid, but beside schemaVersion it is not
  // stored either. Naming schemaVersion is refused even with the value 1 that is already stored.
  struct Case {
    Json patch;
    std::string message;
  } refused[] = {
      {Json::array({1}), "settings patch must be an object"},
      {nullptr, "settings patch must be an object"},
      {Json{{"schemaVersion", 1}}, "schemaVersion cannot be changed"},
      {Json{{"zoom", 3}, {"schemaVersion", 1}}, "schemaVersion cannot be changed"},
      {Json{{"zoom", 9}}, "settings.json: invalid value for zoom"},
      {Json{{"sidebarPlaces", Json{{"order", Json::array()}}}}, "settings.json: invalid value for sidebarPlaces"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(message_of(call("save_settings", Json{{"patch", c.patch}})), c.message) << c.patch.dump();
    EXPECT_EQ(slurp(cfg() / "settings.json"), before);
  }

  ::testing::internal::CaptureStderr();
  // An unknown name is treated more mildly than an invalid value: it is skipped with a note, and
  // the rest of the patch is still saved.
  auto ok = call("save_settings", Json{{"patch", Json{{"zoom", 3}, {"sidebarView", "tree"}}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "settings: skipped unknown setting sidebarView\n");
  ASSERT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(stored("settings.json")["zoom"], 3);
  EXPECT_FALSE(stored("settings.json").contains("sidebarView"));

  // Top-level values are replaced whole, never merged.
  Json places = Json::parse(R"({"order": [], "hidden": ["trash"], "folders": [], "names": {}})");
  ASSERT_TRUE(call("save_settings", Json{{"patch", Json{{"sidebarPlaces", places}}}}).ok);
  EXPECT_EQ(stored("settings.json")["sidebarPlaces"], SortedJson(places));
}

TEST_F(ConfigCommands, SaveKeymaps) {
  EXPECT_EQ(message_of(call("save_keymaps", Json{{"patch", Json::object()}})),
            "keymaps.json is missing; reload Tovrel");
  ASSERT_TRUE(call("load_config").ok);
  const std::string before = slurp(cfg() / "keymaps.json");

  // The start of the message tells which step refused. "keymaps patch" means the shape or the
  // names in the patch, "keymaps.json" means a shortcut value. A null for an unknown action is
  // refused as well, although it would only remove something.
  struct Case {
    Json patch;
    std::string message;
  } refused[] = {
      {Json::array(), "keymaps patch must be an object"},
      {Json{{"other", Json::object()}}, "keymaps patch: unknown group other"},
      {Json{{"bindings", 5}}, "keymaps patch: bindings must be an object"},
      {Json{{"vim", Json{{"dance", nullptr}}}}, "keymaps patch: unknown action dance"},
      {Json{{"bindings", Json{{"newTab", Json::array({"Mod++"})}}}},
       "keymaps.json: newTab must be an array of shortcuts"},
      {Json{{"bindings", Json{{"newTab", "Mod+t"}}}}, "keymaps.json: newTab must be an array of shortcuts"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(message_of(call("save_keymaps", Json{{"patch", c.patch}})), c.message) << c.patch.dump();
    EXPECT_EQ(slurp(cfg() / "keymaps.json"), before);
  }

  // A null drops the stored entry; the answer shows the default again.
  auto dropped = call("save_keymaps", Json{{"patch", Json{{"vim", Json{{"newTab", nullptr}}}}}});
  ASSERT_TRUE(dropped.ok) << dropped.value.dump();
  EXPECT_FALSE(stored("keymaps.json")["vim"].contains("newTab"));
  EXPECT_EQ(dropped.value["vim"]["newTab"], Json::array({"t", "Mod+t"}));
  // Turned into SortedJson first, so that the order of members in the answer does not matter.
  // Dropping one stored entry leaves the answer equal to the full defaults.
  EXPECT_EQ(SortedJson(dropped.value), config::default_keymaps());

  // Stored entries win over the defaults in the answer; old action names are renamed on the way.
  spit(cfg() / "keymaps.json", R"({"schemaVersion": 1, "bindings": {"spaceReport": ["Mod+u"]}})");
  auto saved = call("save_keymaps", Json{{"patch", Json{{"bindings", Json{{"newTab", Json::array({"Mod+n"})}}}}}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // Unlike settings, keymaps are merged action by action: saving newTab keeps cleanFolder in the
  // same group. The file holds just these two entries and no defaults.
  EXPECT_EQ(stored("keymaps.json"),
            SortedJson::parse(R"({"schemaVersion": 1, "bindings": {"cleanFolder": ["Mod+u"], "newTab": ["Mod+n"]}})"));
  EXPECT_EQ(saved.value["bindings"]["newTab"], Json::array({"Mod+n"}));
  EXPECT_EQ(saved.value["bindings"]["cleanFolder"], Json::array({"Mod+u"}));
  EXPECT_EQ(saved.value["bindings"]["closeTab"], Json::array({"Mod+w"}));
  // The stored file has no vim group at all, so these 23 actions come from the defaults. The
  // number must follow when a default vim action is added or removed.
  EXPECT_EQ(saved.value["vim"].size(), 23u);
}

// Eight saves at once end as one of the serial orders would: every patch applied whole, and the value
// they all set is the one of the patch that came last.
TEST_F(ConfigCommands, ConcurrentSavesApplyOneAfterTheOther) {
  ASSERT_TRUE(call("load_config").ok);
  const std::vector<std::string> flags = {"showHidden", "sortDesc",  "foldersFirst", "sidebar",
                                          "split",      "statusBar", "singleClick",  "thumbnails"};
  std::vector<Json> patches;
  // Each patch flips a flag of its own, so a patch lost in the first round shows as a flag still
  // at its default. uiScale runs from 80 to 150 and is different in every patch, so it identifies
  // the last writer. zoom cannot do that, as patches 0 and 6 both set 0.
  for (size_t i = 0; i < flags.size(); ++i) {
    bool flipped = !config::default_settings().at(flags[i]).get<bool>();
    patches.push_back(Json{{flags[i], flipped}, {"uiScale", 80 + 10 * i}, {"zoom", i % 6}});
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<commands::Reply>> calls;
    for (const auto& p : patches) calls.push_back(backend().start("save_settings", Json{{"patch", p}}));
    // All answers are awaited before the file is read, so no save is still running when the result
    // is judged.
    for (auto& f : calls) ASSERT_TRUE(f.get().ok);

    SortedJson result = stored("settings.json");
    // A stored uiScale of 110 gives (110 - 80) / 10 = 3. A value below 80 wraps round to a huge
    // unsigned number, which the next check catches.
    auto last = (result["uiScale"].get<std::size_t>() - 80) / 10;
    ASSERT_LT(last, patches.size());
    // The serial outcome whose last patch is `last`.
    std::vector<size_t> order(patches.size());
    // With last = 3 the order becomes 0 1 2 4 5 6 7 3. The order of the first seven is free: their
    // flags are independent, and the final patch overwrites their uiScale and zoom.
    std::iota(order.begin(), order.end(), 0);
    std::erase(order, last);
    order.push_back(last);
    SortedJson expected = config::default_settings();
    for (size_t i : order)
      for (auto& [k, v] : patches[i].items()) expected[k] = SortedJson(v);
    // Comparing bytes and not parsed values also catches leftovers of another save or a different
    // layout.
    EXPECT_EQ(slurp(cfg() / "settings.json"), *config::pretty(expected)) << "round " << round;
  }
}

// Two windows (two processes) saving different settings at the same time: neither undoes the other's
// change. Each window reads the settings back after every save and must find its own last value there.
TEST_F(ConfigCommands, TwoProcessesSavingDifferentSettingsKeepEachOthersChanges) {
  ASSERT_TRUE(call("load_config").ok);
  constexpr int kSaves = 150;
  // value maps a save's number to what that save stores, and the check further down calls it again
  // to work out what must be read back. It is a plain function pointer, so the lambdas cannot
  // capture anything.
  struct Window {
    std::string tag, key;
    Json (*value)(int);
  } windows[] = {{"a", "collapsed", [](int i) { return Json::array({"a" + std::to_string(i)}); }},
                 {"b", "sidebarPlacesHeight", [](int i) { return Json(100 + i); }}};
  std::string cmd;
  for (const auto& w : windows) {
    // Every save is followed by a load in the same script, so each window sees its own value right
    // after writing it, while the other window keeps saving.
    Json script = Json::array();
    for (int i = 0; i < kSaves; ++i) {
      script.push_back({{"command", "save_settings"}, {"args", {{"patch", {{w.key, w.value(i)}}}}}});
      script.push_back({{"command", "load_config"}});
    }
    spit(dir / (w.tag + ".json"), script.dump());
    // The trailing & lets both tools run at the same time. Error output goes into the same file as
    // the answers, so a stray message ends up among the lines parsed below.
    cmd += std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke --config '" + cfg().string() + "' '" +
           (dir / (w.tag + ".json")).string() + "' > '" + (dir / (w.tag + ".out")).string() + "' 2>&1 & ";
  }
  // A bare wait returns 0 whatever the background commands returned, so success is judged from the
  // answers in the output files.
  ASSERT_EQ(shell(cmd + "wait"), 0);

  for (const auto& w : windows) {
    std::istringstream out(slurp(dir / (w.tag + ".out")));
    // Answers come in script order, so after n saves the next load must show value n - 1. After
    // the third save of window "a", for example, collapsed must be ["a2"].
    int saved = 0, lost = 0;
    for (std::string line; std::getline(out, line);) {
      Json reply = Json::parse(line);
      ASSERT_TRUE(reply["ok"]) << line.substr(0, 300);
      if (reply["command"] == "save_settings")
        ++saved;
      else if (reply["answer"]["settings"][w.key] != w.value(saved - 1))
        ++lost;
    }
    // Without this count a tool that stopped early would pass, as the answers it never gave cannot
    // count as lost.
    EXPECT_EQ(saved, kSaves) << w.key;
    EXPECT_EQ(lost, 0) << w.key;
    EXPECT_EQ(Json(stored("settings.json")[w.key]), w.value(kSaves - 1));
  }
}

// A settings value so large that settings.json would pass one mebibyte is refused, naming the key (the
// largest value of the patch); the file stays as it was. A value that keeps the file within it is saved.
TEST_F(ConfigCommands, ASettingsValueThatMakesTheFileTooLargeIsRefused) {
  ASSERT_TRUE(call("load_config").ok);
  const std::string before = slurp(cfg() / "settings.json");
  // The bytes still free when the file holds the defaults. A string of exactly this length goes
  // over the limit, because its quotes, line breaks and indent count too; 100 bytes less leaves
  // enough for them.
  const std::size_t room = config::kSettingsLimit - before.size();
  const std::string refused = "settings value for collapsed is too large: settings.json may hold at most 1024 KiB";
  // The accepted case must stay last: it changes the file, and the refused cases compare the file
  // with its first content.
  struct Case {
    Json patch;
    std::string message;  // empty: saved
  } cases[] = {
      {Json{{"collapsed", Json::array({std::string(60u << 20, 'x')})}}, refused},
      {Json{{"zoom", 3}, {"collapsed", Json::array({std::string(room, 'c')})}}, refused},
      {Json{{"collapsed", Json::array({std::string(room - 100, 'c')})}}, ""},
  };
  for (const auto& c : cases) {
    auto r = call("save_settings", Json{{"patch", c.patch}});
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 300);
      EXPECT_LE(slurp(cfg() / "settings.json").size(), config::kSettingsLimit);
    } else {
      EXPECT_EQ(message_of(r), c.message);
      EXPECT_EQ(slurp(cfg() / "settings.json"), before);
    }
  }
}

// A value far over the limit is refused without being written out: while the save runs, the process
// holds the value only as the call's argument and the patch (writing it out held it more than five times over).
TEST_F(ConfigCommands, AValueFarOverTheLimitIsRefusedWithoutWritingItOut) {
  ASSERT_TRUE(call("load_config").ok);
  const std::string before = slurp(cfg() / "settings.json");
  const std::size_t size = std::size_t{60} << 20;
  // Built before the measurement starts, so that this first copy of the 60 MiB is part of the
  // baseline and not of the growth.
  Json args{{"patch", Json{{"collapsed", Json::array({std::string(size, 'x')})}}}};
  // Returns the number after the field name, which /proc gives in KiB, or 0 when there is no such
  // field. stoull skips the blanks before the number and stops at the unit.
  auto kib = [](const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field)));
    return 0ull;
  };
  // The temporary stream is closed at the end of the statement, so the kernel has the request
  // before the baseline is read.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const auto resident = kib("VmRSS:");
  // Moved, not copied: call takes its arguments by value, and a copy made here would add another
  // 60 MiB to the peak.
  auto r = call("save_settings", std::move(args));
  EXPECT_EQ(message_of(r), "settings value for collapsed is too large: settings.json may hold at most 1024 KiB");
  EXPECT_EQ(slurp(cfg() / "settings.json"), before);
  // Allows growth of 3 * 60 MiB = 184320 KiB over the baseline.
  EXPECT_LT(kib("VmHWM:") - resident, 3 * size / 1024) << "KiB over the resident size before the save";
}

// A configuration file that is a FIFO, a device or larger than the settings limit is refused with a clear
// message before it is read, and the load answers instead of waiting for a writer or reading for ever.
TEST_F(ConfigCommands, FilesThatAreNoPlainFilesOrTooLargeAreRefusedWithoutWaiting) {
  ASSERT_TRUE(call("load_config").ok);
  const std::string settings = slurp(cfg() / "settings.json");
  std::string large = R"({"schemaVersion": 1, "collapsed": [")";
  // The 3 stands for the closing quote, bracket and brace, so the text is exactly kSettingsLimit
  // bytes long before the line break is added.
  large += std::string(config::kSettingsLimit - large.size() - 3, 'c') + "\"]}";
  large += "\n";  // one byte over the limit, valid all the same
  struct Case {
    std::string name;
    std::string file;
    // Returns void because the ASSERT macros used in some of these functions leave with a plain
    // return.
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"fifo", "settings.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"device", "settings.json", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"large", "settings.json", [&](const fs::path& p) { spit(p, large); }, "larger than 1024 KiB"},
      {"sparse", "settings.json", [](const fs::path& p) { ASSERT_EQ(shell("truncate -s 400M " + p.string()), 0); },
       "larger than 1024 KiB"},
      {"keymaps fifo", "keymaps.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    const fs::path file = cfg() / c.file;
    // mkfifo and create_symlink fail if the name is taken, so the file of the previous step has to
    // go first. For the device case, the remove after the check deletes the link and not its
    // target.
    fs::remove(file);
    c.make(file);
    // Started without waiting for the answer, so that a load stuck on a FIFO becomes a reported
    // failure after 60 seconds instead of hanging the whole run.
    auto answer = backend().start("load_config", Json::object());
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the load did not answer";
      // Without this, answer.get() below would block on the same stuck load. Opening with
      // O_NONBLOCK fails at once if nobody has the FIFO open for reading, so this line cannot hang
      // either.
      int unblock = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader waiting for a writer go on
      if (unblock >= 0) ::close(unblock);
    }
    EXPECT_EQ(message_of(answer.get()), "cannot read " + file.string() + ": " + c.reason) << c.name;
    fs::remove(file);
    spit(cfg() / "settings.json", settings);
  }
  // An exactly full file is read.
  large.pop_back();
  spit(cfg() / "settings.json", large);
  EXPECT_TRUE(call("load_config").ok);
}
