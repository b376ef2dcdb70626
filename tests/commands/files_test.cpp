// Deleting, trashing, restoring and emptying the trash by name through a headless backend, on real
// folders in a temporary home whose data folder holds the trash. What is left on disk is read back with
// `find`, what is in the trash with `trash-list`; the permission cases run the commands through
// tests/tools/invoke as user 65534.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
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
#include "files/targets.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tovrel::testing::capture;
using tovrel::testing::keys;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::write;

namespace {

// What `find` sees below a folder, relative to it.
std::set<std::string> found_below(const fs::path& dir) {
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) + " -mindepth 1 -printf '%P\\n'"));
  return {lines.begin(), lines.end()};
}

// The original paths of what `trash-list` shows below `root` (the environment names the home trash).
std::set<std::string> trashed(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& line : nonempty_lines(capture("trash-list 2>/dev/null"))) {
    // "YYYY-MM-DD HH:MM:SS /original/path"
    auto at = line.find(' ', 11);
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 1);
    if (path.starts_with(root.string() + "/")) out.insert(path.substr(root.string().size() + 1));
  }
  return out;
}

class FilesCommands : public tovrel::testing::HeadlessTest {
 protected:
  void prepare() override { make_trash(); }

  // init_state, then the left tab on `left` and the right tab on `right` (when given).
  void start(const fs::path& left, const std::optional<fs::path>& right = std::nullopt) {
    Json app_state = ok("init_state");
    left_tab = app_state["left_pane"]["tabs"][0]["id"];
    right_tab = app_state["right_pane"]["tabs"][0]["id"];
    open("left", left_tab, left);
    if (right) open("right", right_tab, *right);
  }
  void open(const std::string& pane, const std::string& tab, const fs::path& dir) {
    ok("change_dir", {{"paneId", pane}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  static Json names_in(const std::string& pane, const std::string& tab, std::vector<std::string> names) {
    return {{"paneId", pane}, {"tabId", tab}, {"fileNames", std::move(names)}};
  }
  Json left(std::vector<std::string> names) const { return names_in("left", left_tab, std::move(names)); }

  // Adds an entry to a tab's listing, as if the folder had shown it.
  void list_also(state::PaneId pane, const std::string& tab, vfs::FileMeta entry) {
    auto slot = backend->state.lock();
    (*(*slot)->pane(pane).tab(tab))->files.push_back(std::move(entry));
  }

  // The history as (label, number of entries), oldest first.
  std::vector<std::pair<std::string, std::size_t>> history() {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& r : *backend->operations.undo_history.lock()) out.emplace_back(r.label, r.op.entries.size());
    return out;
  }

  // What the update changed in one tab: its whole listing ("=name"), or what its delta added ("+name")
  // and removed ("-name"). Empty when the update leaves the tab alone.
  static std::vector<std::string> changed(const Json& update, const std::string& tab) {
    std::vector<std::string> out;
    for (const auto& t : update["tabs"])
      if (t["id"] == tab)
        for (const auto& f : t["files"]) out.push_back("=" + f["name"].get<std::string>());
    for (const auto& d : update["deltas"]) {
      if (d["tab"]["id"] != tab) continue;
      for (const auto& f : d["upserted"]) out.push_back("+" + f["name"].get<std::string>());
      for (const auto& p : d["removed"]) out.push_back("-" + fs::path(p.get<std::string>()).filename().string());
    }
    return out;
  }
  static bool mentions(const Json& update, const std::string& tab) {
    for (const auto& t : update["tabs"])
      if (t["id"] == tab) return true;
    for (const auto& d : update["deltas"])
      if (d["tab"]["id"] == tab) return true;
    return false;
  }

  std::string left_tab, right_tab;
};

}  // namespace

TEST_F(FilesCommands, TrashingOneFileRecordsOneStepThatUndoTakesBack) {
  write(folder / "a.txt", "alpha");
  write(folder / "b.txt", "beta");
  start(folder, trash_files());

  Json r = ok("trash_items", left({"a.txt"}));
  EXPECT_EQ(keys(r), (std::vector<std::string>{"state", "names", "errors"}));
  EXPECT_EQ(r["names"], Json::array());
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["state"]["undo_label"], "Move “a.txt” to Trash");
  EXPECT_THAT(history(), ElementsAre(std::pair<std::string, std::size_t>("Move “a.txt” to Trash", 1)));
  // The folder's tab and the trash folder's tab both follow.
  auto in_folder = changed(r["state"], left_tab);
  EXPECT_TRUE(in_folder == std::vector<std::string>{"-a.txt"} || in_folder == std::vector<std::string>{"=b.txt"})
      << ::testing::PrintToString(in_folder);
  auto in_trash = changed(r["state"], right_tab);
  EXPECT_TRUE(in_trash == std::vector<std::string>{"+a.txt"} || in_trash == std::vector<std::string>{"=a.txt"})
      << ::testing::PrintToString(in_trash);
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("b.txt"));
  EXPECT_THAT(trashed(work), UnorderedElementsAre("folder/a.txt"));

  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Move “a.txt” to Trash");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(read_file(folder / "a.txt"), "alpha");
  EXPECT_THAT(trashed(work), IsEmpty());
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(FilesCommands, AnItemThatCannotBeMovedIsOneErrorAndTheOthersAreStillTrashed) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write(folder / n, n);
  start(folder);
  // Gone since the tab listed it (another window deleted it): the listing still offers it.
  fs::remove(folder / "b.txt");

  Json r = ok("trash_items", left({"a.txt", "b.txt", "c.txt"}));
  ASSERT_EQ(r["errors"].size(), 1u) << r["errors"].dump();
  EXPECT_THAT(r["errors"][0].get<std::string>(), HasSubstr("b.txt"));
  EXPECT_EQ(r["state"]["undo_label"], "Move 3 items to Trash");
  EXPECT_THAT(history(), ElementsAre(std::pair<std::string, std::size_t>("Move 3 items to Trash", 2)));
  EXPECT_THAT(found_below(folder), IsEmpty());
  EXPECT_THAT(trashed(work), UnorderedElementsAre("folder/a.txt", "folder/c.txt"));
}

TEST_F(FilesCommands, TrashingPathsWhereATrashIsMissingOrCannotRecordMovesNothing) {
  start(folder);
  const std::string keep = local_uri(folder / "keep.txt");
  const std::string no_trash = "this location has no trash; use the explicit Delete Permanently action";
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> errors;  // exact texts; "*" stands for any one text
  } cases[] = {
      {{keep, "ssh://host/srv/x"}, {no_trash}},
      {{"ssh://host/srv/x"}, {no_trash}},
      {{keep, "gdrive://ann@example.com/My Drive/x"}, {"recoverable trash is only supported for local files"}},
      {{"gdrive://ann@example.com/My Drive/x"}, {"*"}},  // Drive's own trash, which keeps no receipt
      {{}, {}},
  };
  for (const auto& c : cases) {
    write(folder / "keep.txt", "k");
    Json r = ok("trash_paths", {{"paths", c.paths}});
    ASSERT_EQ(r["errors"].size(), c.errors.size()) << r["errors"].dump();
    for (std::size_t i = 0; i < c.errors.size(); ++i)
      if (c.errors[i] != "*") {
        EXPECT_EQ(r["errors"][i], c.errors[i]);
      }
    EXPECT_EQ(r["names"], Json::array());
    EXPECT_EQ(r["state"]["undo_label"], nullptr) << ::testing::PrintToString(c.paths);
    EXPECT_THAT(found_below(folder), UnorderedElementsAre("keep.txt"));
  }
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_THAT(trashed(work), IsEmpty());

  // One location that is not a location at all fails the command.
  EXPECT_EQ(failure("trash_paths", {{"paths", {"ssh://"}}}), "ssh://: missing host name");

  // Paths from anywhere, used as given: the label counts them.
  write(work / "elsewhere/deep/x.bin", "x");
  Json r = ok("trash_paths", {{"paths", {keep, local_uri(work / "elsewhere/deep/x.bin")}}});
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_THAT(history(), ElementsAre(std::pair<std::string, std::size_t>("Move 2 items to Trash", 2)));
  EXPECT_THAT(trashed(work), UnorderedElementsAre("folder/keep.txt", "elsewhere/deep/x.bin"));
}

TEST_F(FilesCommands, DeletingRemovesFoldersWithTheirContentsAndGoesOnAfterAFailedItem) {
  write(folder / "tree/sub/deep.txt", "d");
  write(folder / "tree/top.txt", "t");
  write(folder / "file.txt", "f");
  write(folder / "gone.txt", "g");
  write(folder / "keep.txt", "k");
  start(folder, trash_files());
  fs::remove(folder / "gone.txt");
  // Something the trash tab has not seen yet: a refresh of the trash folder would show it.
  write(trash_files() / "planted", "p");

  Json r = ok("delete_items", left({"tree", "gone.txt", "file.txt"}));
  ASSERT_EQ(r["errors"].size(), 1u) << r["errors"].dump();
  EXPECT_THAT(r["errors"][0].get<std::string>(), ::testing::StartsWith("cannot delete "));
  EXPECT_THAT(r["errors"][0].get<std::string>(), HasSubstr("gone.txt"));
  EXPECT_EQ(r["names"], Json::array());
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("keep.txt"));
  EXPECT_THAT(changed(r["state"], left_tab), ::testing::Not(IsEmpty()));
  // Nothing to take back, nothing in the trash, and the trash folder's tab is left alone.
  EXPECT_EQ(r["state"]["undo_label"], nullptr);
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_FALSE(mentions(r["state"], right_tab));
  EXPECT_THAT(found_below(trash_files()), UnorderedElementsAre("planted"));

  // A trash command refreshes that tab.
  Json t = ok("trash_items", left({"keep.txt"}));
  EXPECT_THAT(changed(t["state"], right_tab), ::testing::Contains(::testing::EndsWith("keep.txt")));
}

TEST_F(FilesCommands, DeletingStopsAtTheFirstItemOnALocationThatCannotBeWritten) {
  for (const char* n : {"first.txt", "last.txt"}) write(folder / n, n);
  start(folder);
  // An entry inside an archive, which is read-only, listed between two local files.
  vfs::FileMeta inside;
  inside.name = "inside.txt";
  inside.path = "zip://" + (work / "a.zip").string() + "::/inside.txt";
  list_also(state::PaneId::left, left_tab, inside);

  EXPECT_EQ(failure("delete_items", left({"first.txt", "inside.txt", "last.txt"})), "this location is read-only");
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("last.txt"));
}

TEST_F(FilesCommands, RestoringPutsTrashedItemsBackAndRefreshesEveryLocalTab) {
  write(folder / "one.txt", "1");
  write(folder / "sub/two.txt", "2");
  start(folder);
  ok("trash_paths", {{"paths", {local_uri(folder / "one.txt"), local_uri(folder / "sub/two.txt")}}});
  write(folder / "gone.txt", "g");
  ok("trash_paths", {{"paths", {local_uri(folder / "gone.txt")}}});
  open("right", right_tab, trash_files());
  ASSERT_THAT(found_below(trash_files()), UnorderedElementsAre("one.txt", "two.txt", "gone.txt"));
  // Another window restores gone.txt first: the trash tab still lists it.
  fs::rename(trash_files() / "gone.txt", folder / "gone.txt");
  fs::remove(home / ".local/share/Trash/info/gone.txt.trashinfo");
  const auto before = history();

  Json r = ok("restore_items", names_in("right", right_tab, {"one.txt", "two.txt", "gone.txt"}));
  EXPECT_EQ(keys(r), (std::vector<std::string>{"state", "names", "errors"}));
  EXPECT_EQ(r["names"], Json::array());
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("one.txt", "sub", "sub/two.txt", "gone.txt"));
  EXPECT_THAT(trashed(work), IsEmpty());
  EXPECT_THAT(changed(r["state"], left_tab), ::testing::Contains(::testing::EndsWith("one.txt")));
  auto in_trash = changed(r["state"], right_tab);
  EXPECT_TRUE(mentions(r["state"], right_tab));
  for (const auto& n : in_trash) EXPECT_EQ(n[0], '-') << n;  // the trash tab only loses entries
  EXPECT_EQ(history(), before);
  EXPECT_EQ(r["state"]["undo_label"], "Move “gone.txt” to Trash");
}

TEST_F(FilesCommands, EmptyingAnswersTheUpdateWithAnEmptyTrashTabAndUndoThenMeetsNothing) {
  write(folder / "x.txt", "x");
  write(folder / "sub/y.txt", "y");
  start(folder, trash_files());
  ok("trash_items", left({"x.txt", "sub"}));
  ASSERT_THAT(trashed(work), UnorderedElementsAre("folder/x.txt", "folder/sub"));

  Json update = ok("empty_trash");
  // A bare update, not an outcome.
  EXPECT_FALSE(update.contains("names"));
  EXPECT_TRUE(update.contains("revision"));
  EXPECT_TRUE(mentions(update, right_tab));
  auto in_trash = changed(update, right_tab);
  // The whole tab without entries, or a delta that removes both.
  EXPECT_THAT(std::set<std::string>(in_trash.begin(), in_trash.end()),
              ::testing::AnyOf(IsEmpty(), (std::set<std::string>{"-x.txt", "-sub"})));
  EXPECT_FALSE(mentions(update, left_tab));
  EXPECT_THAT(found_below(trash_files()), IsEmpty());
  EXPECT_THAT(found_below(home / ".local/share/Trash/info"), IsEmpty());
  EXPECT_THAT(trashed(work), IsEmpty());

  // The step recorded before stays, and taking it back meets versions no longer in the trash.
  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Move 2 items to Trash");
  ASSERT_EQ(undone["errors"].size(), 2u) << undone["errors"].dump();
  for (const auto& e : undone["errors"])
    EXPECT_THAT(e.get<std::string>(), ::testing::EndsWith(": its recorded version is no longer in the trash"));
  EXPECT_THAT(found_below(folder), IsEmpty());
}

TEST_F(FilesCommands, AnEmptyListTouchesNothing) {
  write(folder / "a.txt", "a");
  start(folder, trash_files());
  for (const char* name : {"delete_items", "trash_items", "restore_items"}) {
    Json r = ok(name, left({}));
    EXPECT_EQ(r["names"], Json::array()) << name;
    EXPECT_EQ(r["errors"], Json::array()) << name;
  }
  Json r = ok("trash_paths", {{"paths", Json::array()}});
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("a.txt"));
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_EQ(r["state"]["undo_label"], nullptr);
}

TEST_F(FilesCommands, UnresolvableRequestsFailBeforeAnythingIsTouched) {
  write(folder / "a.txt", "a");
  // Before init_state.
  for (const char* name : {"delete_items", "trash_items", "restore_items"})
    EXPECT_EQ(failure(name, names_in("left", "tab-1", {"a.txt"})), "state not initialized") << name;

  start(folder);
  const std::string not_in = " is not in " + local_uri(folder);
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {names_in("left", "tab-99", {"a.txt"}), "no tab tab-99"},
      {names_in("left", right_tab, {"a.txt"}), "no tab " + right_tab},  // the other pane's tab
      {left({"a.txt", "nope.txt"}), "nope.txt" + not_in},
      {left({"@search/"}), "search result expired; search again"},
      {left({"a.txt", "@search/3"}), "search result expired; search again"},
      {left({"@search/3", "nope.txt"}), "search result expired; search again"},
  };
  for (const auto& c : cases)
    for (const char* name : {"delete_items", "trash_items", "restore_items"})
      EXPECT_EQ(failure(name, c.args), c.message) << name << " " << c.args.dump();
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("a.txt"));
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(FilesCommands, TrashingBeforeInitStateFailsInTheRefreshAfterTheMove) {
  write(folder / "a.txt", "a");
  EXPECT_EQ(failure("trash_paths", {{"paths", {local_uri(folder / "a.txt")}}}), "state not initialized");
  EXPECT_THAT(trashed(work), UnorderedElementsAre("folder/a.txt"));
  EXPECT_THAT(history(), ElementsAre(std::pair<std::string, std::size_t>("Move “a.txt” to Trash", 1)));
}

// ---- the helpers the file commands resolve their targets with ---------------------------------------

TEST_F(FilesCommands, EntriesFollowTheRequestAndTheListing) {
  write(folder / "a.txt", "a");
  write(folder / "b.txt", "b");
  start(folder);
  // A name the listing holds is taken from it even when it looks like a search reference; of two equal
  // names the later entry wins.
  // The record of b.txt as a listing gives it, under another name.
  auto b = backend->router->meta(router::Location(local_uri(folder / "b.txt")), {});
  ASSERT_TRUE(b) << b.error().message;
  vfs::FileMeta odd = *b;
  odd.name = "@search/1";
  list_also(state::PaneId::left, left_tab, odd);
  vfs::FileMeta twin;
  twin.name = "a.txt";
  twin.path = local_uri(folder / "twin");
  list_also(state::PaneId::left, left_tab, twin);

  auto got = files::entries(*backend, state::PaneId::left, left_tab, {"b.txt", "@search/1", "b.txt", "a.txt"});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->location, local_uri(folder));
  std::vector<std::string> paths;
  for (const auto& e : got->entries) paths.push_back(e.path);
  EXPECT_THAT(paths, ElementsAre(local_uri(folder / "b.txt"), local_uri(folder / "b.txt"), local_uri(folder / "b.txt"),
                                 local_uri(folder / "twin")));
  auto none = files::entries(*backend, state::PaneId::left, left_tab, {});
  ASSERT_TRUE(none);
  EXPECT_THAT(none->entries, IsEmpty());

  auto path = files::tab_path(*backend, state::PaneId::left, left_tab);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, local_uri(folder));
  auto other = files::tab_path(*backend, state::PaneId::right, left_tab);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "no tab " + left_tab);

  // Deleting through the odd name deletes what its entry names.
  ok("delete_items", left({"@search/1"}));
  EXPECT_THAT(found_below(folder), UnorderedElementsAre("a.txt"));
}

TEST_F(FilesCommands, ASearchHitIsTakenOnlyWhileItIsTheItemTheSearchRecorded) {
  auto& router = *backend->router;
  write(folder / "f.txt", "12345");
  fs::create_directories(folder / "d");
  auto meta = [&](const fs::path& p) { return *router.meta(router::Location(local_uri(p)), {}); };
  const auto file = meta(folder / "f.txt");
  auto dir = meta(folder / "d");
  dir.child_count.reset();  // the search did not count the folder's children
  const auto dir_time = fs::last_write_time(folder / "d");
  write(folder / "d/new", "n");
  fs::last_write_time(folder / "d", dir_time);

  auto with = [](vfs::FileMeta m, auto change) {
    change(m);
    return m;
  };
  struct Case {
    const char* what;
    vfs::FileMeta recorded;
    bool taken;
  } cases[] = {
      {"unchanged", file, true},
      {"folder with a new child, children not counted", dir, true},
      {"other size", with(file, [](auto& m) { m.size += 1; }), false},
      {"other time", with(file, [](auto& m) { m.modified = m.modified.value_or(0) - 1000; }), false},
      {"other mode", with(file, [](auto& m) { m.mode = m.mode.value_or(0) ^ 0100; }), false},
      {"other identity",
       with(file,
            [](auto& m) {
              m.identity = vfs::Identity{7, 7};
            }),
       false},
      {"no identity recorded", with(file, [](auto& m) { m.identity.reset(); }), true},
      {"children counted differently", with(dir, [](auto& m) { m.child_count = 0; }), false},
      {"gone", with(file, [&](auto& m) { m.path = local_uri(folder / "missing"); }), false},
  };
  for (const auto& c : cases) {
    auto r = files::fresh_hit(router, c.recorded);
    EXPECT_EQ(r.has_value(), c.taken) << c.what;
    if (r) {
      EXPECT_EQ(r->path, c.recorded.path) << c.what;
    } else {
      EXPECT_EQ(r.error().message, "search result changed; search again") << c.what;
    }
  }
  // The fresh entry takes the recorded one's place.
  EXPECT_EQ(files::fresh_hit(router, dir)->child_count, std::optional<std::uint32_t>(1));
}

TEST(FileCommandHelpers, CountsLocalPathsAndLocationKeys) {
  for (auto [count, text] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "0 items"}, {1, "1 item"}, {2, "2 items"}, {10, "10 items"}})
    EXPECT_EQ(files::items(count), text);

  EXPECT_EQ(*files::local("Tags", "local:///home/ann/a"), "/home/ann/a");
  EXPECT_EQ(files::local("Tags", "ssh://host/etc").error().message,
            "Tags is only possible for files on this computer, not on remote hosts yet");
  EXPECT_EQ(files::local("Unmounting", "gdrive://ann@example.com/My Drive").error().message,
            "Unmounting is only possible for files on this computer, not on remote hosts yet");

  auto router = router::VfsRouter::create();
  std::map<std::string, int> by_name{{"b", 2}, {"a", 1}, {"Z", 3}};
  auto keyed = files::by_location(*router, router::Location("ssh://host/srv"), by_name);
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_THAT(*keyed, ElementsAre(std::pair<const std::string, int>("ssh://host/srv/Z", 3),
                                  std::pair<const std::string, int>("ssh://host/srv/a", 1),
                                  std::pair<const std::string, int>("ssh://host/srv/b", 2)));
  auto bad =
      files::by_location(*router, router::Location("local:///tmp"), std::map<std::string, int>{{"ok", 1}, {"x/y", 2}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("x/y"));
}

// ---- as an ordinary user, through tests/tools/invoke ---------------------------------------------------

class FilesAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "files-user-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
    home = work / "home";
    config = work / "config";
    fs::create_directories(home);
    fs::create_directories(config);
    fs::create_directories(work / "shared");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // Gives the tree below `p` (and `p`) to user 65534.
  static void give(const fs::path& p) { capture("chown -R 65534:65534 " + quoted(p.string())); }

  // Runs a script as user and group 65534 with HOME and the data folder in the test's home.
  std::vector<Json> invoke(const Json& script) {
    return tovrel::testing::invoke_as_nobody(home, config, work / ("script-" + std::to_string(++scripts) + ".json"),
                                             script, raw);
  }
  // The answers of the calls of `name`, in order.
  static std::vector<Json> answers(const std::vector<Json>& lines, const std::string& name) {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("command") && l["command"] == name) out.push_back(l);
    return out;
  }
  static Json command(const std::string& name, Json args = Json::object()) {
    return {{"command", name}, {"args", std::move(args)}};
  }
  static Json open(const fs::path& dir) {
    return command("change_dir",
                   {{"paneId", "left"}, {"tabId", "tab-1"}, {"newPath", local_uri(dir)}, {"onUpdate", "$channel"}});
  }
  static Json on_tab(const std::string& name, std::vector<std::string> names) {
    return command(name, {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", std::move(names)}});
  }

  fs::path work, home, config;
  std::string raw;
  int scripts = 0;
};

TEST_F(FilesAsUser, ItemsTheUserMayNotMoveOrDeleteAreErrorsOfTheirOwn) {
  const fs::path shared = work / "shared";
  for (const char* n : {"a.txt", "b.txt", "c.txt", "plain.txt"}) write(shared / n, n);
  write(shared / "tree/inner/held.txt", "h");
  give(home);
  give(config);
  give(shared);
  // A sticky folder of root's, like /tmp: the user may move only what the user owns. b.txt and tree/inner
  // stay root's.
  capture("chown 0:0 " + quoted(shared.string()) + " " + quoted((shared / "b.txt").string()) + " " +
          quoted((shared / "tree/inner").string()) + " " + quoted((shared / "tree/inner/held.txt").string()));
  ::chmod(shared.c_str(), 01777);
  const std::string listed = (home / "listed.txt").string();

  auto lines = invoke(Json::array({
      command("init_state"),
      open(shared),
      on_tab("trash_items", {"a.txt", "b.txt", "c.txt"}),
      Json{{"run", "trash-list > " + quoted(listed)}},
      on_tab("delete_items", {"tree", "plain.txt"}),
      command("undo"),
      command("undo"),
  }));

  auto trash = answers(lines, "trash_items");
  ASSERT_EQ(trash.size(), 1u) << raw;
  ASSERT_TRUE(trash[0]["ok"]) << trash[0].dump();
  const Json& moved = trash[0]["answer"];
  EXPECT_EQ(moved["state"]["undo_label"], "Move 3 items to Trash");
  ASSERT_EQ(moved["errors"].size(), 1u) << moved["errors"].dump();
  EXPECT_THAT(moved["errors"][0].get<std::string>(), HasSubstr("b.txt"));
  auto in_trash = nonempty_lines(read_file(listed));
  ASSERT_EQ(in_trash.size(), 2u) << read_file(listed);
  EXPECT_THAT(in_trash[0] + in_trash[1], HasSubstr((shared / "a.txt").string()));
  EXPECT_THAT(in_trash[0] + in_trash[1], HasSubstr((shared / "c.txt").string()));

  auto deleted = answers(lines, "delete_items");
  ASSERT_EQ(deleted.size(), 1u) << raw;
  ASSERT_TRUE(deleted[0]["ok"]) << deleted[0].dump();
  ASSERT_EQ(deleted[0]["answer"]["errors"].size(), 1u) << deleted[0].dump();
  // The entry's own text, naming the entry; plain.txt went.
  EXPECT_EQ(deleted[0]["answer"]["errors"][0],
            "cannot delete " + (shared / "tree").string() + ": Permission denied (os error 13)");

  // The delete recorded nothing: undo takes back the trash move (both items), then there is nothing left.
  auto undone = answers(lines, "undo");
  ASSERT_EQ(undone.size(), 2u) << raw;
  ASSERT_TRUE(undone[0]["ok"]) << undone[0].dump();
  EXPECT_EQ(undone[0]["answer"]["label"], "Move 3 items to Trash");
  EXPECT_EQ(undone[0]["answer"]["errors"], Json::array());
  EXPECT_FALSE(undone[1]["ok"]);
  EXPECT_THAT(undone[1].dump(), HasSubstr("nothing to undo"));

  EXPECT_THAT(found_below(shared),
              UnorderedElementsAre("a.txt", "b.txt", "c.txt", "tree", "tree/inner", "tree/inner/held.txt"));
}

// Another user with write access to a shared folder swaps the folder the user listed for a link to the
// user's own Documents, between the listing and the command. Each command acts on what was listed or
// refuses with the changed message: the Documents stay as they were, nothing reaches the trash, and a
// copy or move puts none of them into the shared folder it was asked to fill.
TEST_F(FilesAsUser, AFolderSwappedForALinkAfterListingRedirectsNothingOntoTheUsersFiles) {
  const std::string changed =
      " changed since its metadata was captured; leave it intact and review the change before retrying";
  struct Case {
    std::string name;
    Json command;
    std::function<void(const Json& answer, const fs::path& project)> check;
  };
  auto in_tab = [](Json args) {
    args["paneId"] = "left";
    args["tabId"] = "tab-1";
    return args;
  };
  const std::vector<Case> cases = {
      {"delete", command("delete_items", in_tab({{"fileNames", {"report.txt", "papers"}}})),
       [&](const Json& a, const fs::path& project) {
         ASSERT_TRUE(a["ok"]) << a.dump();
         EXPECT_EQ(a["answer"]["errors"],
                   Json::array({(project / "report.txt").string() + changed, (project / "papers").string() + changed}));
       }},
      {"trash", command("trash_items", in_tab({{"fileNames", {"report.txt", "papers"}}})),
       [&](const Json& a, const fs::path& project) {
         ASSERT_TRUE(a["ok"]) << a.dump();
         EXPECT_EQ(a["answer"]["errors"],
                   Json::array({(project / "report.txt").string() + changed, (project / "papers").string() + changed}));
         EXPECT_EQ(a["answer"]["state"]["undo_label"], nullptr);
       }},
      {"rename", command("rename_item", in_tab({{"fileName", "report.txt"}, {"newName", "renamed.txt"}})),
       [&](const Json& a, const fs::path& project) {
         EXPECT_FALSE(a["ok"]) << a.dump();
         EXPECT_THAT(a.dump(), HasSubstr((project / "report.txt").string() + changed));
       }},
  };
  std::vector<Case> all = cases;
  for (const std::string operation : {"cut", "copy"}) {
    all.push_back({operation, Json::object(), [&changed](const Json& a, const fs::path& project) {
                     ASSERT_TRUE(a["ok"]) << a.dump();
                     // A job names its items by location.
                     EXPECT_EQ(a["answer"]["errors"], Json::array({local_uri(project / "report.txt") + changed,
                                                                   local_uri(project / "papers") + changed}));
                     EXPECT_EQ(capture("find " + quoted((project.parent_path() / "out").string()) + " -mindepth 1"),
                               "");
                   }});
  }

  for (auto c : all) {
    SCOPED_TRACE(c.name);
    // The user's own files, and a project folder of the other user (65533) in a folder both may write.
    const fs::path documents = home / "Documents";
    const fs::path shared = work / ("shared-" + c.name);
    const fs::path project = shared / "project";
    const fs::path sync = work / ("sync-" + c.name);
    for (const fs::path& root : {documents, project}) {
      write(root / "report.txt", root.string());
      write(root / "papers/notes.txt", root.string());
    }
    fs::create_directories(sync);
    // Where a copy or move is asked to put the entries: a folder of the other user's.
    fs::create_directories(shared / "out");
    capture("chown 65533:65533 " + quoted((shared / "out").string()));
    ::chmod((shared / "out").c_str(), 0777);
    if (c.command.empty())
      c.command = command("transfer_items", in_tab({{"fileNames", {"report.txt", "papers"}},
                                                    {"destPath", local_uri(shared / "out")},
                                                    {"operation", c.name},
                                                    {"policy", "error"},
                                                    {"opId", "op-" + c.name}}));
    give(home);
    give(config);
    give(project / "report.txt");
    give(project / "papers");
    capture("chown 65533:65533 " + quoted(project.string()));
    ::chmod(project.c_str(), 0777);
    ::chmod(shared.c_str(), 0777);
    ::chmod(sync.c_str(), 0777);
    const std::string documents_before =
        capture("cd " + quoted(documents.string()) + " && find . -printf '%y %i %s %p\\n' | LC_ALL=C sort");

    // The other user swaps the folder once the user's tab lists it.
    auto swapper = std::async(std::launch::async, [&] {
      bool listed = tovrel::testing::eventually([&] { return fs::exists(sync / "listed"); }, std::chrono::seconds(120));
      capture("setpriv --reuid=65533 --regid=65533 --clear-groups sh -c " +
              quoted("mv " + quoted(project.string()) + " " + quoted((shared / "project.old").string()) + " && ln -s " +
                     quoted(documents.string()) + " " + quoted(project.string())));
      capture("touch " + quoted((sync / "swapped").string()));
      return listed;
    });
    auto lines = invoke(Json::array({
        command("init_state"),
        open(project),
        Json{{"run", "touch " + quoted((sync / "listed").string()) + "; i=0; while [ ! -e " +
                         quoted((sync / "swapped").string()) +
                         " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done"}},
        c.command,
    }));
    EXPECT_TRUE(swapper.get());
    ASSERT_TRUE(fs::is_symlink(project)) << "the folder was not swapped";

    auto answered = answers(lines, c.command["command"]);
    ASSERT_EQ(answered.size(), 1u) << raw;
    c.check(answered[0], project);
    EXPECT_EQ(capture("cd " + quoted(documents.string()) + " && find . -printf '%y %i %s %p\\n' | LC_ALL=C sort"),
              documents_before);
    EXPECT_THAT(found_below(shared / "project.old"), UnorderedElementsAre("report.txt", "papers", "papers/notes.txt"));
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/files/report.txt"));
    fs::remove_all(documents);
  }
}
