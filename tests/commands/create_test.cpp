// Creating folders, nested folder paths and files (empty or from the user's templates) by name through a
// headless backend, on real folders in a temporary home. What ends up on disk is read back with `find`,
// `stat` and `cmp`; the permission cases run the commands through tests/tools/invoke as user 65534.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "core/pending.hpp"
#include "router/location.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tovrel::testing::capture;
using tovrel::testing::keys;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::write;

namespace {

// What `find` sees below a folder: "d name" for folders, "f name" for files, relative to it.
std::set<std::string> found_typed(const fs::path& dir) {
  // -mindepth 1 leaves out the folder itself, and %P prints paths relative to it, so a folder b
  // inside a gives the line "d a/b". The result is a set because find promises no order, and tests
  // can compare it whole: an unexpected leftover fails them just as a missing item does.
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) + " -mindepth 1 -printf '%y %P\\n'"));
  return {lines.begin(), lines.end()};
}

// The file type and size `stat` reports.
std::string stat_of(const fs::path& p) { return capture("stat -c '%F %s' " + quoted(p.string()) + " 2>&1"); }

// cmp -s prints nothing and answers through its exit status, which is 0 for equal contents and
// non-zero for a difference or a file it cannot read. A missing file therefore counts as not the
// same.
bool same_bytes(const fs::path& a, const fs::path& b) {
  int status = -1;
  capture("cmp -s " + quoted(a.string()) + " " + quoted(b.string()), &status);
  return status == 0;
}

// Fixture for the creating commands. A test plants files on disk, calls start to open a folder in
// the left pane's first tab, and passes the argument helpers' results to the commands. It then
// compares the disk, the tab's listing and the undo history, which are read separately so that a
// disagreement between them shows.
class CreateCommands : public tovrel::testing::HeadlessTest {
 protected:
  // Points XDG_CONFIG_HOME into the test's home, so the templates setting comes from user_dirs
  // below and not from the account running the tests. The trash is made here because undoing a
  // creation moves the item there.
  void prepare() override {
    fs::create_directories(home / ".config");
    make_trash();
    config_scope.emplace("XDG_CONFIG_HOME", (home / ".config").string());
  }
  // Resetting an empty optional does nothing, so a test may already have ended the scope itself.
  void release() override { config_scope.reset(); }

  // Has to run before the argument helpers are used, since it fills in the tab id they copy. It
  // also initializes the backend's state, without which the creating commands are refused.
  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  // The tab id is read when the arguments are built, not when the command runs. Arguments made
  // before start would carry an empty id.
  Json on_tab(Json args) const {
    args["paneId"] = "left";
    args["tabId"] = tab;
    return args;
  }
  Json dir_args(const std::string& name) const { return on_tab({{"folderName", name}}); }
  Json file_args(const std::string& name) const { return on_tab({{"fileName", name}}); }
  Json path_args(const std::string& placeholder, const std::string& path) const {
    return on_tab({{"placeholder", placeholder}, {"folderPath", path}});
  }

  // The names a tab's update shows: its whole listing ("=name") or what its delta added ("+name") and
  // removed ("-name").
  std::set<std::string> changed(const Json& update) const {
    // A refresh may send a tab's whole listing or just a delta, and the prefixes keep the two
    // apart. Making "b" beside "a" gives {"=a", "=b"} in the first form and {"+b"} in the second.
    std::set<std::string> out;
    for (const auto& t : update["tabs"])
      if (t["id"] == tab)
        for (const auto& f : t["files"]) out.insert("=" + f["name"].get<std::string>());
    for (const auto& d : update["deltas"]) {
      if (d["tab"]["id"] != tab) continue;
      for (const auto& f : d["upserted"]) out.insert("+" + f["name"].get<std::string>());
      // Removed entries arrive as whole locations, not as file objects with a name, so they are
      // cut to their last component to compare with the names above.
      for (const auto& p : d["removed"]) out.insert("-" + fs::path(p.get<std::string>()).filename().string());
    }
    return out;
  }

  // The names the tab lists now.
  std::set<std::string> listed() {
    // Reads the backend's own copy of the listing, not the disk, so a test can tell whether a
    // command refreshed the tab. The state is dereferenced unchecked, so start must have run.
    std::set<std::string> out;
    auto slot = backend->state.lock();
    for (const auto& f : (*(*slot)->pane(state::PaneId::left).tab(tab))->files) out.insert(f.name);
    return out;
  }

  // The history as (label, number of entries), oldest first.
  std::vector<std::pair<std::string, std::size_t>> history() {
    // The number counts entries, not levels: a/b/c made by one command is a single entry, because
    // taking back the topmost new folder takes the rest with it.
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& r : *backend->operations.undo_history.lock()) out.emplace_back(r.label, r.op.entries.size());
    return out;
  }

  // The user-dirs settings of the test's configuration folder.
  void user_dirs(const std::string& text) { write(home / ".config/user-dirs.dirs", text); }

  // Error output is dropped. If the tool is missing the result is simply empty, so a test that
  // looks for a path in it fails.
  std::string trash_list() { return capture("trash-list 2>/dev/null"); }

  std::string tab;
  // Optional so that the variable can be set in prepare and given up early by a test that needs
  // another value.
  std::optional<tovrel::testing::EnvScope> config_scope;
};

using Step = std::pair<std::string, std::size_t>;

}  // namespace

// ---- one folder, one file ----------------------------------------------------------------------------

TEST_F(CreateCommands, AFolderAndAFileAreMadeShownAndTakenBackByUndo) {
  // An item that was there before shows that undo leaves it alone, and it makes a whole listing
  // look different from a delta in the check below.
  write(folder / "old.txt", "o");
  start(folder);

  Json d = ok("create_directory", dir_args("New folder"));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"state", "names", "errors"}));
  EXPECT_EQ(d["names"], Json::array({"New folder"}));
  EXPECT_EQ(d["errors"], Json::array());
  EXPECT_EQ(d["state"]["undo_label"], "Create folder “New folder”");
  // Both forms of update are accepted, but each must match exactly: the delta names the new folder
  // alone, the whole listing names it beside old.txt.
  EXPECT_THAT(changed(d["state"]),
              ::testing::AnyOf(std::set<std::string>{"+New folder"}, std::set<std::string>{"=New folder", "=old.txt"}));

  Json f = ok("create_file", file_args("notes ü.txt"));
  EXPECT_EQ(f["names"], Json::array({"notes ü.txt"}));
  EXPECT_EQ(f["errors"], Json::array());
  EXPECT_EQ(f["state"]["undo_label"], "Create “notes ü.txt”");
  EXPECT_TRUE(changed(f["state"]).contains("+notes ü.txt") || changed(f["state"]).contains("=notes ü.txt"));

  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"d New folder", "f notes ü.txt", "f old.txt"}));
  // GNU stat words the type of a zero-length file as "regular empty file"; the 0 after it is the
  // size.
  EXPECT_EQ(stat_of(folder / "notes ü.txt"), "regular empty file 0\n");
  EXPECT_THAT(history(), ElementsAre(Step("Create folder “New folder”", 1), Step("Create “notes ü.txt”", 1)));

  // Undo moves the newest creation to the trash, then the one before.
  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Create “notes ü.txt”");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"d New folder", "f old.txt"}));
  undone = ok("undo");
  EXPECT_EQ(undone["label"], "Create folder “New folder”");
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"f old.txt"}));
  // Shows that undo moved the folder to the trash under its original path and did not delete it.
  EXPECT_THAT(trash_list(), ::testing::HasSubstr((folder / "New folder").string()));
  EXPECT_THAT(history(), IsEmpty());
}

// The creating commands start from the tab's folder as the tab keeps it and go on with the locations
// they join below it: making a folder, a file or a folder path reads no location text at all, however
// deep the path runs (the refresh of the tab included).
TEST_F(CreateCommands, MakingItemsReadsNoLocationText) {
  start(folder);
  // The jump list's record of the visit runs in the background and reads locations too.
  ASSERT_EQ(core::drain_pending(std::chrono::minutes(1)), 0u);
  // Taken after the background work has drained and after start, whose change_dir is handed a
  // location as text. Counting from earlier would charge those parses to the creating commands.
  const auto before = router::parse_count();
  ok("create_directory", dir_args("one"));
  ok("create_file", file_args("two.txt"));
  ok("create_folder_path", path_args("New folder", "a/b/c/d/e"));
  EXPECT_EQ(router::parse_count() - before, 0u);
  EXPECT_EQ(found_typed(folder),
            (std::set<std::string>{"d one", "f two.txt", "d a", "d a/b", "d a/b/c", "d a/b/c/d", "d a/b/c/d/e"}));
}

TEST_F(CreateCommands, RefusedNamesAndExistingItemsChangeNothing) {
  write(folder / "taken.txt", "keep me");
  fs::create_directories(folder / "taken dir/inner");
  // The snapshot holds names and types but no contents, which is why taken.txt is also read back
  // at the end.
  const auto before = found_typed(folder);

  // Before init_state nothing can be resolved.
  EXPECT_EQ(failure("create_directory", {{"paneId", "left"}, {"tabId", "tab-1"}, {"folderName", "x"}}),
            "state not initialized");
  start(folder);

  // The messages for existing items show plain file system paths, not the local URIs that the
  // commands take as locations.
  const std::string taken_file = (folder / "taken.txt").string();
  const std::string taken_dir = (folder / "taken dir").string();
  // Built after start because the argument helpers copy the tab id. Tabs are looked up within the
  // named pane: the left pane's own tab id, asked for in the right pane, is answered with "no
  // tab".
  struct Case {
    const char* command;
    Json args;
    std::string message;
  } cases[] = {
      {"create_directory", dir_args("a/b"), "invalid name: \"a/b\""},
      {"create_directory", dir_args(".."), "invalid name: \"..\""},
      {"create_directory", dir_args(""), "invalid name: \"\""},
      {"create_file", file_args("."), "invalid name: \".\""},
      {"create_file", file_args("sub/x.txt"), "invalid name: \"sub/x.txt\""},
      {"create_directory", dir_args("taken.txt"), "cannot create " + taken_file + ": File exists (os error 17)"},
      {"create_directory", dir_args("taken dir"), "cannot create " + taken_dir + ": File exists (os error 17)"},
      {"create_file", file_args("taken.txt"), "cannot create " + taken_file + ": File exists (os error 17)"},
      {"create_file", file_args("taken dir"), "cannot create " + taken_dir + ": File exists (os error 17)"},
      {"create_directory", {{"paneId", "left"}, {"tabId", "tab-99"}, {"folderName", "x"}}, "no tab tab-99"},
      {"create_file", {{"paneId", "right"}, {"tabId", tab}, {"fileName", "x"}}, "no tab " + tab},
      {"create_folder_path",
       {{"paneId", "left"}, {"tabId", "tab-99"}, {"placeholder", "p"}, {"folderPath", "x"}},
       "no tab tab-99"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.command, c.args), c.message) << c.command << " " << c.args.dump();

  EXPECT_EQ(found_typed(folder), before);
  EXPECT_EQ(capture("cat " + quoted(taken_file)), "keep me");
  EXPECT_THAT(history(), IsEmpty());
}

// ---- nested folder paths -----------------------------------------------------------------------------

TEST_F(CreateCommands, AFolderPathIsSplitTrimmedAndMadeLevelByLevel) {
  start(folder);
  // One path and what must come of it. The path is split at slashes, the pieces are trimmed and
  // blank ones dropped: "  a  /  b c  " leaves "a" and "b c", so the label shows a/b c, the parent
  // is a and the name is b c. The inner space survives.
  struct Case {
    std::string path;
    std::set<std::string> made;
    std::string label;
    std::optional<std::string> parent;  // relative to the tab's folder
    std::string name;
  } cases[] = {
      {"a", {"d a"}, "Create folder “a”", std::nullopt, "a"},
      {"a/b", {"d a", "d a/b"}, "Create folder “a/b”", "a", "b"},
      {"  a  /  b c  ", {"d a", "d a/b c"}, "Create folder “a/b c”", "a", "b c"},
      {"//a///b/c/", {"d a", "d a/b", "d a/b/c"}, "Create folder “a/b/c”", "a/b", "c"},
      {"/ /a/ \t/b", {"d a", "d a/b"}, "Create folder “a/b”", "a", "b"},
      // No-break space, em space and the ideographic space are white space too; inner spaces stay.
      {"\u00a0a\u2003/\u3000b\u00a0b", {"d a", "d a/b\u00a0b"}, "Create folder “a/b\u00a0b”", "a", "b\u00a0b"},
  };
  for (const auto& c : cases) {
    Json r = ok("create_folder_path", path_args("New folder", c.path));
    EXPECT_EQ(keys(r), (std::vector<std::string>{"outcome", "folder", "name"})) << c.path;
    EXPECT_EQ(found_typed(folder), c.made) << c.path;
    // The outcome names the first folder of the path however deep it runs, since that is the item
    // the tab's own listing shows.
    EXPECT_EQ(r["outcome"]["names"], Json::array({"a"})) << c.path;
    EXPECT_EQ(r["outcome"]["errors"], Json::array()) << c.path;
    EXPECT_EQ(r["outcome"]["state"]["undo_label"], c.label) << c.path;
    // The folder is the location that holds the last level. It is null for a path of one level,
    // whose new folder lies directly in the tab's folder.
    EXPECT_EQ(r["folder"], c.parent ? Json(local_uri(folder / *c.parent)) : Json(nullptr)) << c.path;
    EXPECT_EQ(r["name"], c.name) << c.path;
    // The history grows from case to case because the cleanup below deletes on disk without
    // undoing, so just the newest step is compared. It has one entry even for three levels.
    EXPECT_EQ(history().back(), Step(c.label, 1)) << c.path;
    // Each row expects its folders to be made from nothing; a leftover "a/b" would show up in the
    // next row's result.
    fs::remove_all(folder / "a");
  }

  for (const char* empty : {"", "/", "   ", " / //  / ", "\u00a0/\t"})
    EXPECT_EQ(failure("create_folder_path", path_args("New folder", empty)), "Enter a folder name") << empty;
  // Dot pieces are refused, not resolved: a/../b does not become b. The empty folder checked below
  // also proves that the names are tested before the first level is made, or "a" would be left
  // behind.
  EXPECT_EQ(failure("create_folder_path", path_args("New folder", "a/../b")), "invalid name: \"..\"");
  EXPECT_EQ(failure("create_folder_path", path_args("New folder", "a/./b")), "invalid name: \".\"");
  EXPECT_THAT(found_typed(folder), IsEmpty());
}

TEST_F(CreateCommands, ExistingFoldersOfAPathAreEnteredAndOnlyTheNewPartIsTakenBack) {
  // The item inside x matters for the undo: if x were taken back along with the new part, keep
  // would go too.
  fs::create_directories(folder / "x/keep");
  start(folder);

  Json r = ok("create_folder_path", path_args("New folder", "x/y/z"));
  // x is named although it existed already, because it is the tab's entry that leads to the new
  // folders.
  EXPECT_EQ(r["outcome"]["names"], Json::array({"x"}));
  EXPECT_EQ(r["folder"], local_uri(folder / "x/y"));
  EXPECT_EQ(r["name"], "z");
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"d x", "d x/keep", "d x/y", "d x/y/z"}));
  // One step for y, which holds z.
  EXPECT_THAT(history(), ElementsAre(Step("Create folder “x/y/z”", 1)));
  const auto& step = backend->operations.undo_history.lock()->back().op.entries.front().steps.front();
  // std::get throws if the step is of another kind, so this checks the kind as well as the path.
  // The path is x/y, the topmost level that was new, and neither x nor the last level z.
  EXPECT_EQ(std::get<operations::UndoStep::Created>(step.kind).path.text(), local_uri(folder / "x/y"));

  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Create folder “x/y/z”");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"d x", "d x/keep"}));
}

TEST_F(CreateCommands, APathThatExistsOrRunsIntoAFileIsRefusedBeforeAnythingChanges) {
  fs::create_directories(folder / "d/e");
  write(folder / "d/f.txt", "f");
  write(folder / "file", "x");
  fs::create_directories(folder / "New folder");  // the empty placeholder, which must survive refusals
  start(folder);
  // Taken after the placeholder is made, so the comparison at the end also proves that the
  // refusals left it in place.
  const auto before = found_typed(folder);

  // The two kinds of message name different things. A file in the way is named by its own piece,
  // f.txt for d/f.txt/g, while a path that exists in full is named whole after trimming, d/e for "
  // d // e /". The placeholder must itself be a plain name, so an empty one or one with a slash is
  // refused.
  struct Case {
    std::string placeholder;
    std::string path;
    std::string message;
  } cases[] = {
      {"New folder", "file", "“file” exists and is not a folder"},
      {"New folder", "file/sub", "“file” exists and is not a folder"},
      {"New folder", "d/f.txt/g", "“f.txt” exists and is not a folder"},
      {"New folder", "d", "“d” already exists"},
      {"New folder", " d // e /", "“d/e” already exists"},
      {"New folder", "New folder", "“New folder” already exists"},
      {"", "new", "invalid name: \"\""},
      {"../New folder", "new", "invalid name: \"../New folder\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure("create_folder_path", path_args(c.placeholder, c.path)), c.message) << c.path;
  EXPECT_EQ(found_typed(folder), before);
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(CreateCommands, TheEmptyPlaceholderGoesUnlessItHoldsSomethingOrIsTheFirstFolder) {
  start(folder);
  // The placeholder may go only if it is an empty folder and not part of the path. A hidden item
  // is enough to keep it, and a file of that name stays even when it has no content. The last row
  // has spaces around its first piece, so the comparison with the placeholder must use the trimmed
  // name.
  struct Case {
    const char* what;
    std::function<void()> plant;  // makes the placeholder "New folder"
    std::string path;
    std::string first;
    std::set<std::string> after;
  } cases[] = {
      {"empty folder", [&] { fs::create_directories(folder / "New folder"); }, "made", "made", {"d made"}},
      {"empty folder, deeper path",
       [&] { fs::create_directories(folder / "New folder"); },
       "made/in",
       "made",
       {"d made", "d made/in"}},
      {"folder with an item",
       [&] { write(folder / "New folder/x", "x"); },
       "made",
       "made",
       {"d made", "d New folder", "f New folder/x"}},
      {"folder with a hidden item",
       [&] { write(folder / "New folder/.x", "x"); },
       "made",
       "made",
       {"d made", "d New folder", "f New folder/.x"}},
      {"a file", [&] { write(folder / "New folder", ""); }, "made", "made", {"d made", "f New folder"}},
      {"missing", [] {}, "made", "made", {"d made"}},
      {"the first folder of the path",
       [&] { fs::create_directories(folder / "New folder"); },
       " New folder /in",
       "New folder",
       {"d New folder", "d New folder/in"}},
  };
  for (const auto& c : cases) {
    // Clears the disk directly, so the tab may still list the previous row's items when the
    // command starts. The comparison of listings below therefore depends on the command's own
    // refresh.
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    c.plant();
    Json r = ok("create_folder_path", path_args("New folder", c.path));
    EXPECT_EQ(found_typed(folder), c.after) << c.what;
    // The tab was refreshed: it lists the new first folder, and no placeholder that went.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(folder)) top.insert(e.path().filename().string());
    EXPECT_EQ(listed(), top) << c.what;
    EXPECT_EQ(r["outcome"]["names"], Json::array({c.first})) << c.what;
  }
  // When the placeholder was the first folder, only the folder made inside it is taken back.
  ok("undo");
  // Relies on the first-folder row being the last in the table, as undo takes back the newest
  // step. That step covers "in" alone, because New folder existed before the command.
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"d New folder"}));
}

// ---- templates ---------------------------------------------------------------------------------------

TEST_F(CreateCommands, TemplatesAreTheVisibleEntriesOfTheConfiguredFolderAndFilesCopyThem) {
  const fs::path templates = home / "Vorlagen";
  write(templates / "letter.txt", "Dear someone,\n");
  write(templates / "sheet.csv", "a,b\n1,2\n");
  write(templates / ".secret", "hidden");
  write(templates / "Project/notes/todo.txt", "todo");
  // The folder's name is not the usual one, so it can be found through the settings alone. The
  // comment line and the setting for another folder have to be skipped, and $HOME has to be
  // expanded.
  user_dirs("# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
  start(folder);

  Json list = ok("templates");
  ASSERT_TRUE(list.is_array()) << list.dump();
  // Sets, because the order of the list is not part of what is tested here.
  std::set<std::string> names, paths;
  for (const auto& e : list) {
    names.insert(e["name"]);
    paths.insert(e["path"]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"letter.txt", "sheet.csv", "Project"}));
  EXPECT_TRUE(paths.contains(local_uri(templates / "letter.txt"))) << list.dump();

  Json r = ok("create_file", on_tab({{"fileName", "to Ann.txt"}, {"template", local_uri(templates / "letter.txt")}}));
  EXPECT_EQ(r["names"], Json::array({"to Ann.txt"}));
  EXPECT_EQ(r["state"]["undo_label"], "Create “to Ann.txt”");
  EXPECT_TRUE(same_bytes(folder / "to Ann.txt", templates / "letter.txt"));
  // A folder template is copied with what it holds.
  ok("create_file", on_tab({{"fileName", "Q3"}, {"template", local_uri(templates / "Project")}}));
  EXPECT_TRUE(same_bytes(folder / "Q3/notes/todo.txt", templates / "Project/notes/todo.txt"));
  // A null template is no template: an empty file.
  ok("create_file", on_tab({{"fileName", "blank"}, {"template", nullptr}}));
  EXPECT_EQ(stat_of(folder / "blank"), "regular empty file 0\n");

  // Only a current, visible entry of the templates folder is a template; nothing is made otherwise.
  write(folder / "other.txt", "o");
  // Four ways to miss: a hidden entry, a file outside the folder, a listed file written as a plain
  // path instead of its location, and an entry that does not exist.
  for (const std::string& t : {local_uri(templates / ".secret"), local_uri(folder / "other.txt"),
                               (templates / "letter.txt").string(), local_uri(templates / "gone.txt")})
    EXPECT_EQ(failure("create_file", on_tab({{"fileName", "new.txt"}, {"template", t}})), t + " is not a template");
  // A template does not replace an existing item either.
  EXPECT_EQ(failure("create_file", on_tab({{"fileName", "blank"}, {"template", local_uri(templates / "sheet.csv")}})),
            (folder / "blank").string() + " already exists");
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"f to Ann.txt", "d Q3", "d Q3/notes", "f Q3/notes/todo.txt",
                                                        "f blank", "f other.txt"}));
  // The size shows that the refused sheet.csv template did not write into the existing file, which
  // a comparison of names would not reveal.
  EXPECT_EQ(stat_of(folder / "blank"), "regular empty file 0\n");

  EXPECT_THAT(history(),
              ElementsAre(Step("Create “to Ann.txt”", 1), Step("Create “Q3”", 1), Step("Create “blank”", 1)));
  // Three undos match the three successful creations; the refused ones left no step. The templates
  // are compared afterwards because undo must take back the copies and not their sources.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ok("undo")["errors"], Json::array());
  EXPECT_EQ(found_typed(folder), (std::set<std::string>{"f other.txt"}));
  EXPECT_EQ(found_typed(templates), (std::set<std::string>{"f letter.txt", "f sheet.csv", "f .secret", "d Project",
                                                           "d Project/notes", "f Project/notes/todo.txt"}));
}

TEST_F(CreateCommands, NoUsableTemplatesFolderGivesAnEmptyList) {
  write(home / "plain-file", "not a folder");
  // A filled Templates folder in the home makes the empty answers below meaningful. Falling back
  // to that usual name, or resolving the relative setting against the home, would list t.txt and
  // fail the case.
  fs::create_directories(home / "Templates");
  write(home / "Templates/t.txt", "t");
  // The two home folder rows name the same place, the second as Templates/.., so the path must be
  // resolved before it is compared with the home. Listing the home would offer plain-file as a
  // template.
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // user-dirs.dirs, absent when none
  } cases[] = {
      {"no settings file", std::nullopt},
      {"no templates line", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"},
      {"a relative folder", "XDG_TEMPLATES_DIR=\"Templates\"\n"},
      {"a folder that does not exist", "XDG_TEMPLATES_DIR=\"$HOME/Nowhere\"\n"},
      {"the home folder", "XDG_TEMPLATES_DIR=\"$HOME/\"\n"},
      {"the home folder, through another path", "XDG_TEMPLATES_DIR=\"" + home.string() + "/Templates/..\"\n"},
      {"a file", "XDG_TEMPLATES_DIR=\"$HOME/plain-file\"\n"},
  };
  for (const auto& c : cases) {
    // Without this the row that has no settings would depend on its place in the table. Removing a
    // file that is not there is no error.
    fs::remove(home / ".config/user-dirs.dirs");
    if (c.settings) user_dirs(*c.settings);
    EXPECT_EQ(ok("templates"), Json::array()) << c.what;
  }

  // The last line wins, and without XDG_CONFIG_HOME the settings are read from HOME/.config.
  user_dirs("XDG_TEMPLATES_DIR=\"$HOME/Nowhere\"\nXDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  config_scope.reset();
  // A relative value counts as if the variable were not set, so the settings come from the home's
  // .config. The fixture's scope is ended first so that the two scopes on one variable do not
  // overlap.
  tovrel::testing::EnvScope relative("XDG_CONFIG_HOME", "relative/config");
  Json list = ok("templates");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["path"], local_uri(home / "Templates/t.txt"));
}

// ---- locations that cannot be written ------------------------------------------------------------------

TEST_F(CreateCommands, ALocationWithoutWriteIsRefusedByEveryCreatingCommand) {
  start(folder);
  // The tab shows the inside of an archive, which can only be read.
  {
    // The archive need not exist, since the refusal comes before anything is opened. The braces
    // end the lock before the commands below ask for the same state.
    auto slot = backend->state.lock();
    (*(*slot)->pane(state::PaneId::left).tab(tab))->current_path =
        router::Location("zip://" + (folder / "a.zip").string() + "::/");
  }
  // The capability check comes before the name and the path are looked at.
  EXPECT_EQ(failure("create_directory", dir_args("new")), "this location is read-only");
  EXPECT_EQ(failure("create_directory", dir_args("a/b")), "this location is read-only");
  EXPECT_EQ(failure("create_file", file_args("new.txt")), "this location is read-only");
  // The template named here is not one either. Were the templates looked up first, the answer
  // would be "is not a template" instead.
  EXPECT_EQ(failure("create_file", on_tab({{"fileName", "n"}, {"template", "local:///nowhere"}})),
            "this location is read-only");
  EXPECT_EQ(failure("create_folder_path", path_args("New folder", "x/y")), "this location is read-only");
  EXPECT_EQ(failure("create_folder_path", path_args("New folder", " / ")), "this location is read-only");
  EXPECT_THAT(found_typed(folder), IsEmpty());
  EXPECT_THAT(history(), IsEmpty());
}

// ---- as an ordinary user, through tests/tools/invoke ----------------------------------------------------

TEST(CreateAsUser, AFolderTheUserMayNotWriteGivesTheSystemsRefusal) {
  std::string tmpl = (fs::temp_directory_path() / "create-user-XXXXXX").string();
  // mkdtemp writes the final name into the string it is given, hence the mutable copy. The path is
  // made canonical because the refusals are compared with it as text. mkdtemp gives the folder to
  // its owner alone, so the mode is opened below to let the other user pass through.
  const fs::path work = fs::canonical(::mkdtemp(tmpl.data()));
  ::chmod(work.c_str(), 0755);
  const fs::path home = work / "home", config = work / "config", locked = work / "locked";
  fs::create_directories(home / ".local/share");
  fs::create_directories(config);
  fs::create_directories(locked / "open");
  // Giving files to another user takes root, so the test has to run as root. The locked folder
  // itself is left out and stays root's.
  capture("chown -R 65534:65534 " + quoted(home.string()) + " " + quoted(config.string()) + " " +
          quoted((locked / "open").string()));
  ::chmod(locked.c_str(), 0755);  // root's; "open" inside it is the user's

  auto command = [](const std::string& name, Json args) { return Json{{"command", name}, {"args", std::move(args)}}; };
  // The script is written before the backend that runs it exists, so the tab's id cannot be asked
  // for and the first tab's is written out.
  auto on_tab = [](Json args) {
    args["paneId"] = "left";
    args["tabId"] = "tab-1";
    return args;
  };
  Json script = Json::array({
      command("init_state", Json::object()),
      command("change_dir", on_tab({{"newPath", local_uri(locked)}, {"onUpdate", "$channel"}})),
      command("create_directory", on_tab({{"folderName", "d"}})),
      command("create_file", on_tab({{"fileName", "f"}})),
      // "open" exists and belongs to the user: its new folders are made, the root-owned level refuses.
      command("create_folder_path", on_tab({{"placeholder", "New folder"}, {"folderPath", "open/in/deeper"}})),
      command("create_folder_path", on_tab({{"placeholder", "New folder"}, {"folderPath", "p/q"}})),
  });
  std::string raw;
  std::vector<Json> answers;
  // The script has six commands, but init_state and change_dir just set the scene. Keeping the
  // create_ answers leaves four, in script order, so the indexes below match the commands.
  for (auto& j : tovrel::testing::invoke_as_nobody(home, config, work / "script.json", script, raw))
    if (j.contains("command") && j["command"].get<std::string>().starts_with("create_"))
      answers.push_back(std::move(j));
  ASSERT_EQ(answers.size(), 4u) << raw;
  auto refused = [&](const Json& a, const fs::path& p) {
    EXPECT_FALSE(a["ok"]) << a.dump();
    EXPECT_EQ(a["error"]["message"], "cannot create " + p.string() + ": Permission denied (os error 13)") << a.dump();
  };
  refused(answers[0], locked / "d");
  refused(answers[1], locked / "f");
  EXPECT_TRUE(answers[2]["ok"]) << answers[2].dump();
  // The refusal names p, the first level that could not be made, and not the whole path p/q.
  refused(answers[3], locked / "p");
  // open/in/deeper succeeds although its path starts in a folder the user may not write: open is
  // merely entered, and the new levels are made inside it.
  EXPECT_EQ(found_typed(locked), (std::set<std::string>{"d open", "d open/in", "d open/in/deeper"}));

  // With an error code remove_all reports trouble instead of throwing, so a failed cleanup does
  // not fail the test.
  std::error_code ec;
  fs::remove_all(work, ec);
}
