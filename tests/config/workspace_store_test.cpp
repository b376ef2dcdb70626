/*
 * Checks how windows sharing one configuration folder choose, hold and save workspaces. Each test
 * writes definition files, an index or saved state into a temporary folder, builds one or more
 * Workspaces objects on it, and then compares what they answer with what they leave on disk. A
 * workspace belongs to one window at a time, so tests of contention keep the earlier windows alive
 * in local variables while later ones choose. Within a single process separate objects stand in
 * for windows; the last part of the ground, release on exit, is covered with child processes.
 * Broken input is fed in as raw text, and the tests check both the fallback and the message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/json_file.hpp"
#include "config/workspace_store.hpp"
#include "support.hpp"

using namespace tovrel;
using namespace tovrel::workspaces;
using namespace tovrel::config_test;

namespace {

// Used as the key into the index's "defaults", so a test gives these windows a default workspace
// by writing an entry for "box/ann"; an entry such as "other/x" belongs to another machine and
// must not be chosen by them.
const std::string MACHINE = "box/ann";

// A layout in its written form, as every reader gives it back.
const char* LAYOUT = R"({"left": {"tabs": [{"path": "local:///home/ann", "back": [], "forward": []}], "active": 0},
                         "right": {"tabs": [{"path": "local:///tmp", "back": [], "forward": []}], "active": 0},
                         "active": "left"})";

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and no
// index, definitions or locks from another.
class Store : public ::testing::Test {
 protected:
  fs::path cfg() const { return dir.path(); }
  fs::path wdir() const { return dir.path() / "workspaces"; }

  // Each call makes a separate window on the same folder. The result has to be kept in a variable
  // for as long as its workspace should count as held; a temporary gives it up at the end of the
  // statement.
  Workspaces window(bool without_folder = true, std::optional<std::string> requested = std::nullopt) const {
    return Workspaces(cfg(), MACHINE, std::move(requested), without_folder);
  }

  // Writes a valid definition file and answers its id.
  std::string define(const std::string& id, const std::string& name, std::uint64_t created = 1,
                     Startup startup = Startup::resume) {
    Definition d;
    d.id = id;
    d.name = name;
    d.icon = "home";
    d.color = "blue";
    d.theme = Theme{"tovrel", "auto"};
    d.startup = startup;
    d.created = d.updated = created;
    d.layout.panes = Json::parse(LAYOUT);
    // This view setting is not part of the panes. It turns up again as "view" in the live file
    // when a window holding the workspace saves its tabs.
    d.layout.view = {{"split", true}};
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that answers a string.
    EXPECT_TRUE(Workspaces::write_definition(wdir(), d));
    return id;
  }

  // Takes raw text, not a JSON value, so that tests can write indexes with stale ids, duplicates
  // or an unsupported version.
  void write_index(const std::string& json) { spit(wdir() / "index.json", json); }
  SortedJson index() { return SortedJson::parse(slurp(wdir() / "index.json")); }

  static std::vector<std::string> ids(const Overview& o) {
    std::vector<std::string> out;
    for (const auto& d : o.workspaces) out.push_back(d.id);
    return out;
  }

  TempDir dir;
};

}  // namespace

TEST_F(Store, AFreshFolderGetsAnEmptyIndexAndTheWindowUsesTheSessionFile) {
  auto w = window();
  auto o = w.overview();
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_TRUE(o->workspaces.empty());
  EXPECT_FALSE(o->active);
  EXPECT_EQ(o->machine, MACHINE);
  // Compared as text rather than parsed, which also fixes the member order, the two-space indent
  // and the final newline.
  EXPECT_EQ(slurp(wdir() / "index.json"),
            "{\n  \"schemaVersion\": 1,\n  \"order\": [],\n  \"active\": null,\n  \"defaults\": {}\n}\n");
  EXPECT_EQ(
      to_json(*o).dump(),
      R"({"workspaces":[],"active":null,"machineDefault":null,"machine":"box/ann","errors":[],"view":{},"elsewhere":[]})");

  ASSERT_TRUE(w.save_tabs(Json::parse(LAYOUT)));
  SortedJson session = SortedJson::parse(slurp(cfg() / "session.json"));
  EXPECT_EQ(session, SortedJson({{"version", 1}, {"workspace", SortedJson::parse(LAYOUT)}}));
  EXPECT_EQ(mode_of(cfg() / "session.json"), 0600u);

  // The next window resumes that session.
  auto next = window();
  // The first star takes the value out of the Result, the second out of the optional inside it:
  // having no saved layout is a success with an empty optional, not an error.
  EXPECT_EQ(SortedJson(**next.saved_layout()), SortedJson::parse(LAYOUT));
}

TEST_F(Store, FirstRunMigratesTheLegacyLibrary) {
  // Five entries, of which one survives. " Work " is trimmed to "Work"; the others are dropped for
  // an empty name, a value that is not an object, panes without "right", and a tab without "path".
  // A bad entry must not stop the good one from being migrated.
  std::string library =
      std::string(R"({"workspaces": {" Work ": )") + LAYOUT + R"(, "": )" + LAYOUT +
      R"(, "Broken": 5, "Panes": {"left": 1}, "Tabs": {"left": {"tabs": [{"back": []}], "active": 0},)" +
      R"( "right": {"tabs": [], "active": 0}, "active": "left"}}, "other": 1})";
  spit(cfg() / "library.json", library);
  // Only the palette reaches the migrated workspace. With no "theme" given the style becomes
  // "auto", and split and zoom are not copied, so the view checked below is an empty object.
  spit(cfg() / "settings.json", R"({"schemaVersion": 1, "palette": "fjord", "split": true, "zoom": 4})");

  auto o = window().overview();
  ASSERT_TRUE(o) << o.error().message;
  ASSERT_EQ(o->workspaces.size(), 1u);
  const Definition& d = o->workspaces[0];
  EXPECT_EQ(d.name, "Work");
  EXPECT_EQ(d.icon, "briefcase");
  EXPECT_EQ(d.color, "teal");
  EXPECT_EQ(d.startup, Startup::layout);
  EXPECT_EQ(d.theme.palette, "fjord");
  EXPECT_EQ(d.theme.style, "auto");
  EXPECT_EQ(SortedJson(*d.layout.panes), SortedJson::parse(LAYOUT));
  EXPECT_EQ(d.layout.view, SortedJson::object());
  EXPECT_GT(d.created, 0u);
  EXPECT_EQ(index()["order"], SortedJson({d.id}));
  EXPECT_TRUE(fs::exists(wdir() / (d.id + ".json")));
  // Migration reads the old library and leaves it byte for byte as it was.
  EXPECT_EQ(slurp(cfg() / "library.json"), library);
  EXPECT_FALSE(o->active);  // migrated workspaces are offered, not taken
}

TEST_F(Store, FirstRunFallsBackToTheDefaultThemeWhenSettingsAreInvalid) {
  spit(cfg() / "library.json", std::string(R"({"workspaces": {"A": )") + LAYOUT + "}}");
  // One invalid setting discards the whole file for this purpose: neither the palette "fjord" nor
  // the theme "dark" is salvaged, and the workspace gets the default pair.
  spit(cfg() / "settings.json", R"({"schemaVersion": 1, "palette": "fjord", "theme": "dark", "splitRatio": 2})");
  auto o = window().overview();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->workspaces.size(), 1u);
  EXPECT_EQ(o->workspaces[0].theme.palette, "tovrel");
  EXPECT_EQ(o->workspaces[0].theme.style, "auto");
}

TEST_F(Store, TwoWindowsAndOneWorkspace) {
  std::string id = define("aaaa", "Home");
  write_index(R"({"schemaVersion": 1, "order": ["aaaa"], "defaults": {"box/ann": "aaaa"}})");

  auto first = window();
  auto a = first.overview();
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->active, id);
  EXPECT_EQ(a->machine_default, id);
  EXPECT_TRUE(a->elsewhere.empty());  // its own workspace is never elsewhere
  EXPECT_EQ(index()["active"], id);

  auto second = window();
  auto b = second.overview();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->active);
  EXPECT_EQ(b->elsewhere, std::vector<std::string>{id});
  // The second window found the default held and ended up with no workspace, and that is recorded
  // too: null replaces the id the first window had written.
  EXPECT_TRUE(index()["active"].is_null());

  // The second window saves into session.json; the first into its live file, readable by it alone.
  ASSERT_TRUE(second.save_tabs(Json::parse(R"({"left": 1})")));
  EXPECT_TRUE(fs::exists(cfg() / "session.json"));
  ASSERT_TRUE(first.save_tabs(Json::parse(LAYOUT)));
  fs::path live = wdir() / "state" / (id + ".json");
  EXPECT_EQ(mode_of(live), 0600u);
  EXPECT_EQ(mode_of(wdir() / "state" / (id + ".lock")), 0600u);
  EXPECT_EQ(mode_of(wdir() / "state"), 0700u);
  SortedJson saved = SortedJson::parse(slurp(live));
  // The live file carries the view from the definition next to the saved tabs, although save_tabs
  // was given only the tabs.
  EXPECT_EQ(saved, SortedJson({{"version", 1}, {"workspace", SortedJson::parse(LAYOUT)}, {"view", {{"split", true}}}}));
}

// The candidates are tried in the order requested, machine default, active. All windows ask for
// "aaaa": the first gets it, the second falls to the default "bbbb", the third to the active
// "cccc", and the fourth finds all three held and takes none. The windows must all stay alive for
// this to work.
TEST_F(Store, ARequestedWorkspaceHeldElsewhereFallsBackToTheDefaultThenTheActiveOne) {
  define("aaaa", "A");
  define("bbbb", "B");
  define("cccc", "C");
  // Every window that resumes records its workspace as the active one; put the index back each time.
  const std::string index_text = R"({"schemaVersion": 1, "order": ["aaaa", "bbbb", "cccc"], "active": "cccc",
                                     "defaults": {"box/ann": "bbbb", "other/x": "aaaa"}})";
  write_index(index_text);
  auto holder = window(true, "aaaa");
  ASSERT_EQ(holder.overview()->active, "aaaa");
  write_index(index_text);
  auto second = window(true, "aaaa");
  ASSERT_EQ(second.overview()->active, "bbbb");
  write_index(index_text);
  auto third = window(true, "aaaa");
  ASSERT_EQ(third.overview()->active, "cccc");
  EXPECT_EQ(index()["active"], "cccc");
  auto fourth = window(true, "aaaa");
  auto o = fourth.overview();
  EXPECT_FALSE(o->active);
  EXPECT_EQ(o->elsewhere, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
  // A workspace is never taken unless it is a candidate.
  define("dddd", "D");
  // "dddd" is free, but it is neither requested, nor the default, nor the active one, so the
  // window goes without rather than picking any free workspace.
  EXPECT_FALSE(window().overview()->active);
}

TEST_F(Store, AWindowStartedWithAFolderTakesNothingAndWritesNothing) {
  define("aaaa", "A");
  write_index(R"({"schemaVersion": 1, "order": ["aaaa"], "defaults": {"box/ann": "aaaa"}, "active": "aaaa"})");
  std::string before = slurp(wdir() / "index.json");
  auto w = window(false);
  auto o = w.overview();
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->active);
  // Saving answers success here even though nothing is stored, so a caller cannot take success as
  // proof that a file was written.
  ASSERT_TRUE(w.save_tabs(Json::parse(LAYOUT)));
  EXPECT_EQ(slurp(wdir() / "index.json"), before);
  EXPECT_FALSE(fs::exists(cfg() / "session.json"));
  EXPECT_FALSE(fs::exists(wdir() / "state" / "aaaa.lock"));
}

TEST_F(Store, ProblemsWithSingleFilesAreReportedAndTheRestIsUsed) {
  // Defined newest first, with creation times 20 and 10, so that the expected order can come only
  // from the times and not from the order of writing. The index below is unusable and supplies no
  // order.
  define("bbbb", "Newer", 20);
  define("aaaa", "Older", 10);
  spit(wdir() / "cccc.json", slurp(wdir() / "aaaa.json"));  // its id says aaaa
  spit(wdir() / "dddd.json", "{");
  spit(wdir() / "eeee.json", R"({"schemaVersion": 1, "id": "eeee", "name": "E", "icon": "home", "color": "blue",
                                   "theme": {"palette": "tovrel", "style": "auto"}, "startup": "resume",
                                   "settings": {"split": true}})");
  const std::string broken_layout = R"({"schemaVersion": 1, "id": "ffff", "name": "F", "icon": "home",
      "color": "blue", "theme": {"palette": "tovrel", "style": "auto"}, "startup": "layout",
      "layout": {"panes": {"left": 1}}})";
  spit(wdir() / "ffff.json", broken_layout);
  // The text file, the .bak file and the directory named like a definition are passed over
  // silently; they add nothing to the five errors expected below.
  spit(wdir() / "notes.txt", "x");
  spit(wdir() / "aaaa.json.bak", "x");
  fs::create_directories(wdir() / "folder.json");
  write_index(R"({"schemaVersion": 2, "order": []})");
  std::string index_before = slurp(wdir() / "index.json");

  auto w = window();
  auto o = w.overview();
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(ids(*o), (std::vector<std::string>{"aaaa", "bbbb"}));  // oldest first
  std::vector<std::string> errors = o->errors;
  // Sorted because a directory listing has no fixed order, so the errors may come in any sequence.
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), 5u) << nlohmann::json(errors).dump();
  EXPECT_EQ(errors[0], "workspaces/cccc.json: its id does not match its file name");
  EXPECT_EQ(errors[1].rfind("workspaces/dddd.json: parse error", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2], "workspaces/eeee.json: split is not a workspace setting");
  EXPECT_EQ(errors[3], "workspaces/ffff.json: missing field `right`");
  EXPECT_EQ(errors[4], "workspaces/index.json: unsupported version");
  ASSERT_TRUE(w.save_tabs(Json::parse(LAYOUT)));
  // An index with an unsupported version is ignored but never overwritten, not even after a save,
  // so whatever wrote it still finds its data.
  EXPECT_EQ(slurp(wdir() / "index.json"), index_before);
}

TEST_F(Store, TheIndexIsNormalisedToTheDefinitionsThatExist) {
  define("aaaa", "A", 30);
  define("bbbb", "B", 20);
  define("cccc", "C", 10);
  // Traced through: "gone" has no definition and is dropped, the second "bbbb" is a duplicate, and
  // "cccc" is appended because the list lacks it. It goes last although it is the oldest, since
  // listed ids keep their places. The active id and this machine's default also name "gone" and
  // are cleared, while the unknown member "keep" is preserved.
  write_index(R"({"schemaVersion": 1, "order": ["bbbb", "gone", "aaaa", "bbbb"], "active": "gone",
                  "defaults": {"box/ann": "gone", "other/x": "aaaa"}, "keep": {"me": 1}})");
  auto o = window().overview();
  ASSERT_TRUE(o);
  EXPECT_EQ(ids(*o), (std::vector<std::string>{"bbbb", "aaaa", "cccc"}));
  EXPECT_FALSE(o->active);
  EXPECT_EQ(slurp(wdir() / "index.json"), R"({
  "schemaVersion": 1,
  "order": [
    "bbbb",
    "aaaa",
    "cccc"
  ],
  "active": null,
  "defaults": {
    "other/x": "aaaa"
  },
  "keep": {
    "me": 1
  }
}
)");
}

TEST_F(Store, OnlyAHundredWorkspacesAreUsed) {
  for (int i = 0; i < 101; ++i) define("a" + std::to_string(1000 + i), "W" + std::to_string(i), 1 + i);
  auto o = window().overview();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->workspaces.size(), 100u);
  ASSERT_EQ(o->errors.size(), 1u);
  // Only the end of the message is checked, so the test does not settle which of the 101 files is
  // left out.
  EXPECT_TRUE(o->errors[0].ends_with(".json: more than 100 workspaces")) << o->errors[0];
}

TEST_F(Store, StartupRuleAndLiveFiles) {
  define("aaaa", "Layout", 1, Startup::layout);
  define("bbbb", "Resume", 1, Startup::resume);
  const std::string other =
      R"({"left": {"tabs": [], "active": 0}, "right": {"tabs": [], "active": 0}, "active": "right"})";
  spit(wdir() / "state" / "aaaa.json", R"({"version": 1, "workspace": )" + other + "}");
  // The window is local to the lambda, so its hold on the workspace ends with each call. If it
  // lived on, the next call for the same id would find the workspace taken and get no layout from
  // it.
  auto live_for = [&](const std::string& id) {
    write_index(R"({"schemaVersion": 1, "order": [], "active": ")" + id + "\"}");
    auto w = window();
    return SortedJson(**w.saved_layout());
  };
  EXPECT_EQ(live_for("aaaa"), SortedJson::parse(LAYOUT));  // "layout" ignores its live file

  struct Case {
    std::string file;
    bool used;
  } cases[] = {
      {R"({"version": 1, "workspace": )" + other + R"(, "view": {"split": false}})", true},
      {R"({"version": 2, "workspace": )" + other + "}", false},
      {R"({"version": 1.0, "workspace": )" + other + "}", false},
      {R"({"version": 1, "workspace": )" + other + R"(, "view": {"zoom": 3}})", false},
      {R"({"version": 1, "workspace": )" + other + R"(, "view": {"sidebarView": 3}})", true},  // upgraded away
      {R"({"version": 1, "workspace": 5})", false},
      {R"({"version": 1, "workspace": {"left": 1}})", false},
      {R"({"version": 1, "workspace": {"left": {"tabs": [], "active": 0}, "active": "left"}})", false},
      {"not json", false},
  };
  // `other` has no tabs and the right side active, so it cannot be mistaken for LAYOUT: the answer
  // shows whether the live file or the definition was used. Any refused part rejects the whole
  // live file. A view with zoom 3 loses its good panes as well, and version 1.0 fails because an
  // integer is required.
  for (const auto& c : cases) {
    spit(wdir() / "state" / "bbbb.json", c.file);
    EXPECT_EQ(live_for("bbbb"), SortedJson::parse(c.used ? other : LAYOUT)) << c.file;
  }
}

TEST_F(Store, AWindowKeepsShowingItsWorkspaceAfterItsFileVanished) {
  define("aaaa", "Mine");
  define("bbbb", "Other", 5);
  write_index(R"({"schemaVersion": 1, "order": ["aaaa", "bbbb"], "active": "aaaa"})");
  auto w = window();
  ASSERT_EQ(w.overview()->active, "aaaa");
  fs::remove(wdir() / "aaaa.json");
  auto o = w.overview();
  ASSERT_TRUE(o);
  // The window adds its own workspace back after those found on disk, so "aaaa" moves from first
  // to last, and the missing file is not reported as an error.
  EXPECT_EQ(ids(*o), (std::vector<std::string>{"bbbb", "aaaa"}));
  EXPECT_TRUE(o->errors.empty());
  EXPECT_EQ(o->active, "aaaa");
}

TEST_F(Store, LoadedDefinitionLookup) {
  define("aaaa", "A");
  auto w = window();
  auto found = w.with_loaded([](Loaded& l) -> Result<std::string> { return (*l.def("aaaa"))->name; });
  EXPECT_EQ(*found, "A");
  auto missing = w.with_loaded([](Loaded& l) -> Result<void> {
    // TRY returns the lookup's error from the lambda, and with_loaded hands it on unchanged, which
    // is why the message can be checked outside.
    TRY(l.def("zzzz"));
    return {};
  });
  EXPECT_EQ(missing.error().message, "This workspace no longer exists");
}

// Two real processes on one configuration folder.
TEST(StoreProcesses, TheFirstWindowHoldsTheDefaultWorkspaceUntilItExits) {
  TempDir dir;
  // The child processes work out the machine name themselves, so the index has to use the real one
  // instead of the fixed name above.
  const std::string machine = Workspaces::machine_name();
  Definition d;
  d.id = "0a0a";
  d.name = "Home";
  d.icon = "home";
  d.color = "blue";
  d.theme = Theme{"tovrel", "auto"};
  ASSERT_TRUE(Workspaces::write_definition(dir / "workspaces", d));
  SortedJson index = {{"schemaVersion", 1}, {"order", {"0a0a"}}, {"defaults", {{machine, "0a0a"}}}};
  ASSERT_TRUE(config::write_json(dir / "workspaces" / "index.json", index));
  const std::string lock = (dir / "workspaces" / "state" / "0a0a.lock").string();
  // With -n, flock fails at once instead of waiting when another process holds the lock, so a
  // non-zero status means taken. The later check for zero also shows that the command itself
  // works.
  const std::string probe = "flock -n '" + lock + "' true";

  Child first({helper_path(), "window", dir.path().string()});
  first.send("overview");
  // Reading the reply before going on makes sure the first window has its workspace before the
  // lock is probed and the second process starts.
  Json a = Json::parse(first.line());
  EXPECT_EQ(a["active"], "0a0a") << a.dump();
  EXPECT_EQ(a["machineDefault"], "0a0a");
  EXPECT_EQ(a["machine"], machine);
  EXPECT_EQ(a["elsewhere"], Json::array());
  EXPECT_NE(shell(probe), 0) << "the lock file is free while the first window runs";

  Child second({helper_path(), "window", dir.path().string()});
  second.send("overview");
  Json b = Json::parse(second.line());
  EXPECT_TRUE(b["active"].is_null()) << b.dump();
  EXPECT_EQ(b["elsewhere"], Json::array({"0a0a"}));

  first.close_input();
  // The exit has to be awaited before probing, since the lock is released only when the process is
  // gone.
  int status = first.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shell(probe), 0) << "the lock stays taken after the first window exited";
  second.send("overview");
  Json c = Json::parse(second.line());
  EXPECT_EQ(c["elsewhere"], Json::array()) << c.dump();
  // The workspace is free now, but a running window does not pick one up later: it stays without,
  // and only "elsewhere" changes.
  EXPECT_TRUE(c["active"].is_null());
}

// A session file that cannot be used is moved aside before the window's next save replaces it, and the
// move is reported; a usable one is resumed and left where it is.
TEST_F(Store, AnUnusableSessionFileIsKeptAsideAndReported) {
  const std::string other =
      R"({"left": {"tabs": [], "active": 0}, "right": {"tabs": [], "active": 0}, "active": "right"})";
  struct Case {
    std::string file;
    std::string reason;  // empty: the session is resumed
  } cases[] = {
      {R"({"version": 1, "workspace": )" + other + "}", ""},
      {"{\"version\": 1, \"workspace\": ", "parse error at line 1"},
      {R"({"version": 2, "workspace": )" + other + "}", "unsupported version"},
      {R"({"version": 1, "workspace": 5})", "session.json: "},
      {"[]", "not an object"},
  };
  for (const auto& c : cases) {
    // Removes what the previous case set aside, so that a leftover file cannot satisfy or spoil
    // the checks of this one.
    fs::remove(cfg() / "session.json.bad");
    spit(cfg() / "session.json", c.file);
    ::testing::internal::CaptureStderr();
    auto w = window();
    auto layout = w.saved_layout();
    // Capturing spans both the construction and the read, so it does not matter which of them
    // reports. The text is fetched before the first ASSERT, because an early return would leave
    // stderr captured.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(layout) << layout.error().message;
    ASSERT_TRUE(w.save_tabs(Json::parse(LAYOUT)));
    if (c.reason.empty()) {
      EXPECT_EQ(SortedJson(**layout), SortedJson::parse(other));
      EXPECT_FALSE(fs::exists(cfg() / "session.json.bad"));
      EXPECT_EQ(said.find("session.json"), std::string::npos) << said;
      continue;
    }
    // An unusable session is not an error to the caller: the Result succeeds and holds no layout.
    EXPECT_FALSE(*layout) << c.file;
    EXPECT_EQ(slurp(cfg() / "session.json.bad"), c.file);
    EXPECT_EQ(SortedJson::parse(slurp(cfg() / "session.json"))["workspace"], SortedJson::parse(LAYOUT)) << c.file;
    EXPECT_NE(said.find("workspaces: " + (cfg() / "session.json").string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("; kept as session.json.bad\n"), std::string::npos) << said;
  }
}
