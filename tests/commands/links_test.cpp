// Making symbolic links next to chosen entries and setting an entry's permission bits, by name through a
// headless backend on real folders in a temporary home. What ends up on disk is read back with `find`
// and `stat`; the cases of an ordinary user run the commands through tests/tools/invoke as user 65534.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/headless.hpp"
#include "core/json.hpp"
#include "operations/undo.hpp"
#include "state/backend.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tovrel::testing::capture;
using tovrel::testing::keys;
using tovrel::testing::local_uri;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::write;

namespace {

// What `find` sees directly in a folder: "<type> <name>" and, for links, " -> <target>".
std::set<std::string> found(const fs::path& dir) {
  auto lines = nonempty_lines(capture("find " + quoted(dir.string()) +
                                      " -mindepth 1 -maxdepth 1 \\( -type l -printf '%y %f -> %l\\n' \\)"
                                      " -o -printf '%y %f\\n'"));
  return {lines.begin(), lines.end()};
}

// The permission bits `stat` reports, in octal ("755", "4755", "0").
std::string mode_of(const fs::path& p) { return capture("stat -c %a " + quoted(p.string())); }
// The same for the link itself, never its target.
std::string own_mode_of(const fs::path& p) { return capture("find " + quoted(p.string()) + " -prune -printf %m"); }

using Step = std::pair<std::string, std::size_t>;

class LinksCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "links-commands-XXXXXX").string();
    work = fs::canonical(::mkdtemp(tmpl.data()));
    ::chmod(work.c_str(), 0755);
    home = work / "home";
    folder = work / "folder";
    fs::create_directories(home);
    fs::create_directories(folder);
    for (const fs::path& p : {home / ".local/share/Trash", trash_files(), home / ".local/share/Trash/info"}) {
      fs::create_directories(p);
      ::chmod(p.c_str(), 0700);
    }
    home_scope.emplace(home.string());
    app = std::make_unique<app::Headless>(work / "config", events);
    app->host().open_channel = [](const Json&) -> std::shared_ptr<commands::Channel> {
      return std::make_shared<tovrel::testing::DroppedChannel>();
    };
    backend = app->registry().get<state::Backend>();
  }
  void TearDown() override {
    app.reset();
    home_scope.reset();
    // The jump list records visits in a detached task that may still write into the configuration folder.
    tovrel::testing::eventually([&] {
      std::error_code ec;
      fs::remove_all(work, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return !fs::exists(work);
    });
  }

  commands::Reply call(const std::string& name, Json args) {
    return tovrel::testing::call_command(*app, name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    return tovrel::testing::expect_answer(name, call(name, std::move(args)));
  }
  // The failure's message; empty (and a test failure) when the call succeeded.
  std::string failure(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump().substr(0, 500);
    if (r.ok) return "";
    EXPECT_EQ(keys(r.value), (std::vector<std::string>{"kind", "service", "message"})) << r.value.dump();
    EXPECT_EQ(r.value["kind"], "other");
    EXPECT_EQ(r.value["service"], nullptr);
    return r.value["message"];
  }

  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    tab = app_state["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json links(std::vector<std::string> names) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}};
  }
  Json mode(const std::string& name, Json bits) const {
    return {{"paneId", "left"}, {"tabId", tab}, {"fileName", name}, {"mode", std::move(bits)}};
  }

  // Adds an entry to the tab's listing, as if the folder had shown it.
  void list_also(std::string name, std::string path) {
    vfs::FileMeta entry;
    entry.name = std::move(name);
    entry.path = std::move(path);
    auto slot = backend->state.lock();
    (*(*slot)->pane(state::PaneId::left).tab(tab))->files.push_back(std::move(entry));
  }
  // Points the tab at another location without listing it.
  void show(const std::string& location) {
    auto slot = backend->state.lock();
    (*(*slot)->pane(state::PaneId::left).tab(tab))->current_path = router::Location(location);
  }

  // What the update changed in the tab: its whole listing ("=name") or what its delta added ("+name").
  std::set<std::string> changed(const Json& update) const {
    std::set<std::string> out;
    for (const auto& t : update["tabs"])
      if (t["id"] == tab)
        for (const auto& f : t["files"]) out.insert("=" + f["name"].get<std::string>());
    for (const auto& d : update["deltas"])
      if (d["tab"]["id"] == tab)
        for (const auto& f : d["upserted"]) out.insert("+" + f["name"].get<std::string>());
    return out;
  }
  // The record the update carries for one name of the tab, null when none.
  Json shown(const Json& update, const std::string& name) const {
    for (const auto& t : update["tabs"])
      if (t["id"] == tab)
        for (const auto& f : t["files"])
          if (f["name"] == name) return f;
    for (const auto& d : update["deltas"])
      if (d["tab"]["id"] == tab)
        for (const auto& f : d["upserted"])
          if (f["name"] == name) return f;
    return nullptr;
  }

  // The history as (label, number of entries), oldest first.
  std::vector<Step> history() {
    std::vector<Step> out;
    for (const auto& r : *backend->operations.undo_history.lock()) out.emplace_back(r.label, r.op.entries.size());
    return out;
  }

  fs::path trash_files() const { return home / ".local/share/Trash/files"; }

  fs::path work, home, folder;
  std::string tab;
  std::optional<tovrel::testing::HomeScope> home_scope;
  tovrel::testing::NoEvents events;
  std::unique_ptr<app::Headless> app;
  std::shared_ptr<state::Backend> backend;
};

}  // namespace

// ---- links ----------------------------------------------------------------------------------------------

TEST_F(LinksCommands, LinksPointAtTheFullPathsAndUndoTrashesOnlyTheLinks) {
  write(folder / "notes.txt", "my notes");
  write(folder / "photos/cat.jpg", "cat");
  start(folder);

  Json r = ok("make_links", links({"notes.txt", "photos"}));
  EXPECT_EQ(keys(r), (std::vector<std::string>{"state", "names", "errors"}));
  EXPECT_EQ(r["names"], Json::array({"Link to notes.txt", "Link to photos"}));
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["state"]["undo_label"], "Create links");
  // Absolute targets, whatever folder the link sits in.
  EXPECT_EQ(found(folder), (std::set<std::string>{"f notes.txt", "d photos",
                                                  "l Link to notes.txt -> " + (folder / "notes.txt").string(),
                                                  "l Link to photos -> " + (folder / "photos").string()}));
  EXPECT_EQ(capture("stat -L -c %F " + quoted((folder / "Link to photos").string())), "directory\n");
  EXPECT_EQ(read_file(folder / "Link to notes.txt"), "my notes");
  // The tab shows the links.
  auto in_tab = changed(r["state"]);
  for (const char* name : {"Link to notes.txt", "Link to photos"})
    EXPECT_TRUE(in_tab.contains(std::string("+") + name) || in_tab.contains(std::string("=") + name))
        << name << " " << ::testing::PrintToString(in_tab);
  EXPECT_EQ(shown(r["state"], "Link to notes.txt")["is_symlink"], true);
  EXPECT_THAT(history(), ElementsAre(Step("Create links", 2)));

  // Undo moves the two links, not what they point at, to the trash.
  Json undone = ok("undo");
  EXPECT_EQ(undone["label"], "Create links");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(found(folder), (std::set<std::string>{"f notes.txt", "d photos"}));
  EXPECT_EQ(read_file(folder / "notes.txt"), "my notes");
  EXPECT_EQ(read_file(folder / "photos/cat.jpg"), "cat");
  EXPECT_EQ(found(trash_files()), (std::set<std::string>{"l Link to notes.txt -> " + (folder / "notes.txt").string(),
                                                         "l Link to photos -> " + (folder / "photos").string()}));
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(LinksCommands, ATakenLinkNameGivesTheNextFreeCopyName) {
  write(folder / "notes.txt", "n");
  write(folder / "a.tar.gz", "a");
  fs::create_directories(folder / "photos");
  write(folder / "Link to taken.txt", "a plain file holds the name");
  write(folder / "taken.txt", "t");
  fs::create_symlink(folder / "nowhere", folder / "Link to dangling");  // a broken link holds its name too
  write(folder / "dangling", "d");
  start(folder);

  struct Case {
    std::vector<std::string> request;
    std::vector<std::string> names;
  } cases[] = {
      {{"notes.txt"}, {"Link to notes.txt"}},
      {{"notes.txt"}, {"Link to notes (copy).txt"}},
      // One request naming an entry twice makes one link; each link sees the ones made before it.
      {{"notes.txt", "notes.txt"}, {"Link to notes (copy 2).txt"}},
      {{"photos", "a.tar.gz", "photos"}, {"Link to photos", "Link to a.tar.gz"}},
      {{"a.tar.gz"}, {"Link to a (copy).tar.gz"}},
      {{"taken.txt"}, {"Link to taken (copy).txt"}},
      {{"dangling"}, {"Link to dangling (copy)"}},
  };
  for (const auto& c : cases) {
    Json r = ok("make_links", links(c.request));
    EXPECT_EQ(r["names"], Json(c.names)) << ::testing::PrintToString(c.request);
    EXPECT_EQ(r["errors"], Json::array());
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(capture("readlink " + quoted((folder / c.names[i]).string())), (folder / c.request[i]).string() + "\n")
          << c.names[i];
  }
  // Nothing was replaced.
  EXPECT_EQ(read_file(folder / "Link to taken.txt"), "a plain file holds the name");
  EXPECT_EQ(capture("readlink " + quoted((folder / "Link to dangling").string())),
            (folder / "nowhere").string() + "\n");
  EXPECT_EQ(history().size(), std::size(cases));
}

TEST_F(LinksCommands, ALinkThatCannotBeMadeIsAnErrorAndTheOthersAreMadeAndUndoable) {
  write(folder / "a.txt", "a");
  write(folder / "b.txt", "b");
  // "Link to " and this name are longer than a file name may be, although the name itself is not.
  const std::string long_name = std::string(250, 'x');
  write(folder / long_name, "x");
  start(folder);

  Json r = ok("make_links", links({"a.txt", long_name, "b.txt"}));
  EXPECT_EQ(r["names"], Json::array({"Link to a.txt", "Link to b.txt"}));
  EXPECT_EQ(r["errors"], Json::array({"cannot create link " + (folder / ("Link to " + long_name)).string() +
                                      ": File name too long (os error 36)"}));
  EXPECT_EQ(r["state"]["undo_label"], "Create links");
  EXPECT_THAT(history(), ElementsAre(Step("Create links", 2)));

  ok("undo");
  EXPECT_EQ(found(folder), (std::set<std::string>{"f a.txt", "f b.txt", "f " + long_name}));

  // When no link can be made, nothing is recorded and the label stays.
  Json none = ok("make_links", links({long_name}));
  EXPECT_EQ(none["names"], Json::array());
  EXPECT_EQ(none["errors"].size(), 1u);
  EXPECT_EQ(none["state"]["undo_label"], nullptr);
  EXPECT_THAT(history(), IsEmpty());
  // Nor for an empty request, which makes nothing.
  Json empty = ok("make_links", links({}));
  EXPECT_EQ(empty["names"], Json::array());
  EXPECT_EQ(empty["errors"], Json::array());
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_EQ(found(folder), (std::set<std::string>{"f a.txt", "f b.txt", "f " + long_name}));
}

TEST_F(LinksCommands, ARootEndsTheCommandKeepingEarlierLinksWithoutUndo) {
  write(folder / "a.txt", "a");
  start(folder);
  list_also("root", "local:///");

  EXPECT_EQ(failure("make_links", links({"a.txt", "root", "a.txt"})), "Cannot link a root");
  std::set<std::string> made;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("Link to")) made.insert(e.path().filename().string());
  EXPECT_EQ(made, std::set<std::string>{"Link to a.txt"});
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(LinksCommands, RequestsThatCannotBeResolvedOrWrittenMakeNothing) {
  write(folder / "a.txt", "a");
  EXPECT_EQ(failure("make_links", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}}}),
            "state not initialized");
  start(folder);

  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {{{"paneId", "left"}, {"tabId", "tab-99"}, {"fileNames", {"a.txt"}}}, "no tab tab-99"},
      {{{"paneId", "right"}, {"tabId", tab}, {"fileNames", {"a.txt"}}}, "no tab " + tab},
      {links({"a.txt", "missing.txt"}), "missing.txt is not in " + local_uri(folder)},
      {links({"@search/"}), "search result expired; search again"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("make_links", c.args), c.message) << c.args.dump();

  // A tab inside an archive can only be read; the check comes before any entry is looked at.
  list_also("inside.txt", "zip://" + (work / "a.zip").string() + "::/inside.txt");
  show("zip://" + (work / "a.zip").string() + "::/");
  EXPECT_EQ(failure("make_links", links({"inside.txt"})), "this location is read-only");
  EXPECT_EQ(failure("make_links", links({})), "this location is read-only");

  EXPECT_EQ(found(folder), (std::set<std::string>{"f a.txt"}));
  EXPECT_THAT(history(), IsEmpty());
}

// ---- permissions ----------------------------------------------------------------------------------------

TEST_F(LinksCommands, TheModeIsAppliedAsGivenToTheOneEntry) {
  write(folder / "run.sh", "#!/bin/sh\n");
  write(folder / "box/inner.txt", "i");
  fs::create_directories(folder / "box/sub");
  ::chmod((folder / "box/inner.txt").c_str(), 0640);
  ::chmod((folder / "box/sub").c_str(), 0711);
  write(folder / "real.txt", "r");
  fs::create_symlink(folder / "real.txt", folder / "alias");
  start(folder);
  ok("make_links", links({"run.sh"}));  // one step in the history, which the mode changes leave alone
  const auto before = history();

  struct Case {
    std::string name;
    Json mode;
    fs::path where;    // where the bits land
    std::string bits;  // as `stat` prints them
  } cases[] = {
      {"run.sh", 493, folder / "run.sh", "755"},
      {"run.sh", 420, folder / "run.sh", "644"},
      {"run.sh", 0, folder / "run.sh", "0"},
      {"run.sh", 04755, folder / "run.sh", "4755"},
      // A mode with the regular-file type bits, as a full st_mode reads: only the permission bits count.
      {"run.sh", 0100750, folder / "run.sh", "750"},
      {"box", 01777, folder / "box", "1777"},
      {"box", 0700, folder / "box", "700"},
      // Through a link, the target changes.
      {"alias", 0600, folder / "real.txt", "600"},
  };
  for (const auto& c : cases) {
    Json r = ok("set_permissions", mode(c.name, c.mode));
    EXPECT_EQ(keys(r), (std::vector<std::string>{"state", "names", "errors"}));
    EXPECT_EQ(r["names"], Json::array({c.name}));
    EXPECT_EQ(r["errors"], Json::array());
    EXPECT_EQ(mode_of(c.where), c.bits + "\n") << c.name << " " << c.mode;
    EXPECT_EQ(r["state"]["undo_label"], "Create links");
  }
  // The refreshed tab shows the new bits.
  Json r = ok("set_permissions", mode("run.sh", 0751));
  Json entry = shown(r["state"], "run.sh");
  ASSERT_TRUE(entry.is_object()) << r["state"].dump().substr(0, 1000);
  EXPECT_EQ(entry["mode"].get<std::uint32_t>() & 07777, 0751u);

  // What the folder holds kept its bits; the link kept its own.
  EXPECT_EQ(mode_of(folder / "box/inner.txt"), "640\n");
  EXPECT_EQ(mode_of(folder / "box/sub"), "711\n");
  EXPECT_EQ(own_mode_of(folder / "alias"), "777");
  EXPECT_EQ(history(), before);
}

TEST_F(LinksCommands, PermissionsAreRefusedWhereTheyCannotBeEditedOrTheEntryIsGone) {
  write(folder / "a.txt", "a");
  write(folder / "gone.txt", "g");
  ::chmod((folder / "a.txt").c_str(), 0644);
  start(folder);
  fs::remove(folder / "gone.txt");  // still listed
  list_also("inside.txt", "zip://" + (work / "a.zip").string() + "::/inside.txt");
  list_also("mounted.txt", "local:///run/user/0/gvfs/dav:host=example.org,ssl=true/mounted.txt");

  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {mode("inside.txt", 0644), "permission editing is not supported here"},
      {mode("mounted.txt", 0644), "permission editing is not supported here"},
      {mode("gone.txt", 0600),
       "cannot change permissions of " + (folder / "gone.txt").string() + ": No such file or directory (os error 2)"},
      {mode("missing.txt", 0600), "missing.txt is not in " + local_uri(folder)},
      {{{"paneId", "left"}, {"tabId", "tab-99"}, {"fileName", "a.txt"}, {"mode", 0600}}, "no tab tab-99"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("set_permissions", c.args), c.message) << c.args.dump();

  // A mode that is no unsigned 32-bit number is refused before the command runs.
  for (const Json& bad : {Json(-1), Json(std::uint64_t{1} << 32), Json("0644"), Json(4.5)}) {
    auto reply = call("set_permissions", mode("a.txt", bad));
    EXPECT_FALSE(reply.ok) << bad.dump();
    ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
    EXPECT_THAT(reply.value.get<std::string>(), StartsWith("invalid args `mode` for command `set_permissions`: "));
  }
  EXPECT_EQ(mode_of(folder / "a.txt"), "644\n");
}

// The folder the tab listed is swapped for a link to another folder holding entries of the same names
// before the command runs: no link is made and no mode changes there, and each command says the entry
// changed.
TEST_F(LinksCommands, AFolderSwappedForALinkAfterListingGetsNoLinkAndNoModeChange) {
  const std::string changed =
      " changed since its metadata was captured; leave it intact and review the change before retrying";
  struct Case {
    std::string name;
    std::function<void(const fs::path& box)> run;
  };
  const std::vector<Case> cases = {
      {"make_links",
       [&](const fs::path& box) {
         Json r = ok("make_links", links({"a.txt"}));
         EXPECT_EQ(r["names"], Json::array());
         EXPECT_EQ(r["errors"], Json::array({(box / "a.txt").string() + changed}));
       }},
      {"set_permissions",
       [&](const fs::path& box) {
         EXPECT_EQ(failure("set_permissions", mode("a.txt", 0600)), (box / "a.txt").string() + changed);
       }},
  };
  start(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path box = folder / (c.name + "-box");
    const fs::path other = folder / (c.name + "-other");
    for (const fs::path& root : {box, other}) {
      write(root / "a.txt", root.string());
      ::chmod((root / "a.txt").c_str(), 0644);
    }
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(box)}, {"onUpdate", "ch"}});
    const auto before = history();
    fs::rename(box, folder / (c.name + "-box.old"));
    fs::create_directory_symlink(other, box);

    c.run(box);
    EXPECT_EQ(found(other), (std::set<std::string>{"f a.txt"}));
    EXPECT_EQ(mode_of(other / "a.txt"), "644\n");
    EXPECT_EQ(found(folder / (c.name + "-box.old")), (std::set<std::string>{"f a.txt"}));
    EXPECT_EQ(mode_of(folder / (c.name + "-box.old/a.txt")), "644\n");
    EXPECT_EQ(history(), before);
  }
}

// ---- as an ordinary user, through tests/tools/invoke ------------------------------------------------------

TEST(LinksAsUser, TheSystemsRefusalsAreAnErrorForALinkAndTheFailureOfAModeChange) {
  std::string tmpl = (fs::temp_directory_path() / "links-user-XXXXXX").string();
  const fs::path work = fs::canonical(::mkdtemp(tmpl.data()));
  ::chmod(work.c_str(), 0755);
  const fs::path home = work / "home", config = work / "config", locked = work / "locked";
  fs::create_directories(home / ".local/share");
  fs::create_directories(config);
  write(locked / "root.txt", "r");
  write(locked / "mine.txt", "m");
  ::chmod(locked.c_str(), 0755);
  ::chmod((locked / "root.txt").c_str(), 0644);
  ::chmod((locked / "mine.txt").c_str(), 0644);
  capture("chown -R 65534:65534 " + quoted(home.string()) + " " + quoted(config.string()) + " " +
          quoted((locked / "mine.txt").string()));

  auto command = [](const std::string& name, Json args) { return Json{{"command", name}, {"args", std::move(args)}}; };
  auto on_tab = [](Json args) {
    args["paneId"] = "left";
    args["tabId"] = "tab-1";
    return args;
  };
  Json script = Json::array({
      command("init_state", Json::object()),
      command("change_dir", on_tab({{"newPath", local_uri(locked)}, {"onUpdate", "$channel"}})),
      command("make_links", on_tab({{"fileNames", {"root.txt", "mine.txt"}}})),
      command("set_permissions", on_tab({{"fileName", "root.txt"}, {"mode", 0600}})),
      command("set_permissions", on_tab({{"fileName", "mine.txt"}, {"mode", 0600}})),
  });
  std::string raw;
  std::vector<Json> answers;
  for (auto& j : tovrel::testing::invoke_as_nobody(home, config, work / "script.json", script, raw))
    if (j.contains("command") && (j["command"] == "make_links" || j["command"] == "set_permissions"))
      answers.push_back(std::move(j));
  ASSERT_EQ(answers.size(), 3u) << raw;

  // Both links are refused by the folder; the command itself succeeds.
  EXPECT_TRUE(answers[0]["ok"]) << answers[0].dump();
  EXPECT_EQ(answers[0]["answer"]["names"], Json::array()) << answers[0].dump();
  const auto denied = [&](const std::string& name) {
    return "cannot create link " + (locked / ("Link to " + name)).string() + ": Permission denied (os error 13)";
  };
  EXPECT_EQ(answers[0]["answer"]["errors"], Json::array({denied("root.txt"), denied("mine.txt")}));
  EXPECT_EQ(answers[0]["answer"]["state"]["undo_label"], nullptr);

  // Only the owner may change an entry's bits.
  EXPECT_FALSE(answers[1]["ok"]) << answers[1].dump();
  EXPECT_EQ(answers[1]["error"]["message"], "cannot change permissions of " + (locked / "root.txt").string() +
                                                ": Operation not permitted (os error 1)");
  EXPECT_TRUE(answers[2]["ok"]) << answers[2].dump();
  EXPECT_EQ(answers[2]["answer"]["names"], Json::array({"mine.txt"}));
  EXPECT_EQ(mode_of(locked / "root.txt"), "644\n");
  EXPECT_EQ(mode_of(locked / "mine.txt"), "600\n");
  EXPECT_EQ(found(locked), (std::set<std::string>{"f root.txt", "f mine.txt"}));

  std::error_code ec;
  fs::remove_all(work, ec);
}
