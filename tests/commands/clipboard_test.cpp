// The clipboard mark and its paste, the duplicate, drops from other applications and file lists on the
// system clipboard, through the dispatcher on real folders. The system clipboard is the in-process
// stand-in here; another application's list is put on it as that application would.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/pending.hpp"
#include "desktop/clipboard.hpp"
#include "router/location.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::keys;
using tovrel::testing::local_uri;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::write;

namespace {

// What `find` lists below `root` (relative, sorted), links marked with " -> target".
std::string tree(const fs::path& root) {
  return capture("cd " + quoted(root.string()) + " && find . -mindepth 1 -printf '%P %y %l\\n' | LC_ALL=C sort");
}

class ClipboardCommands : public tovrel::testing::HeadlessTest {
 public:
  void start(const fs::path& dir) {
    if (tab.empty()) tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json mark(const std::string& operation, std::vector<std::string> names) {
    return ok("mark_clipboard",
              {{"paneId", "left"}, {"tabId", tab}, {"operation", operation}, {"fileNames", std::move(names)}});
  }
  Json paste_args(Json into, Json policy) {
    return {{"paneId", "left"},
            {"tabId", tab},
            {"into", std::move(into)},
            {"policy", std::move(policy)},
            {"opId", next_id()}};
  }
  // Pastes into the tab's folder (or the folder `into` of its listing).
  Json paste(Json policy = "error", Json into = nullptr) { return ok("paste_clipboard", paste_args(into, policy)); }
  Json paste_conflicts(Json into = nullptr) {
    return ok("paste_conflicts", {{"paneId", "left"}, {"tabId", tab}, {"into", std::move(into)}});
  }
  Json duplicate(std::vector<std::string> names) {
    return ok("duplicate_items",
              {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}, {"opId", next_id()}});
  }
  Json drop_args(std::vector<std::string> paths, const fs::path& dest, Json policy) {
    return {{"paths", std::move(paths)},
            {"destination", local_uri(dest)},
            {"policy", std::move(policy)},
            {"opId", next_id()}};
  }
  Json app_clipboard() { return ok("init_state")["clipboard"]; }
  std::uint64_t revision() { return ok("init_state")["revision"]; }
  std::string next_id() { return "clip-" + std::to_string(++ids); }

  // Another application's content on the system clipboard.
  void offer(const std::string& target, const std::string& content) {
    auto board = app->registry().get<desktop::MemorySelection>();
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->offer(target, content));
  }
  std::string offered() {
    auto held = app->registry().get<desktop::MemorySelection>()->fetch("text/uri-list");
    return held && *held ? **held : "";
  }
  Json export_names(std::vector<std::string> names, const std::string& operation = "copy") {
    return call("export_native_clipboard",
                {{"paneId", "left"}, {"tabId", tab}, {"fileNames", std::move(names)}, {"operation", operation}})
        .value;
  }

  std::string tab;
  int ids = 0;
};

// ---- mark and paste ----------------------------------------------------------------------------------

TEST_F(ClipboardCommands, ACopyMarkPastesWithItsConflictsAndStays) {
  const auto src = folder / "src";
  const auto dest = folder / "dest";
  write(src / "a.txt", "new a");
  write(src / "b/inner.txt", "inner");
  write(src / "c.txt", "c");
  write(dest / "a.txt", "old a");
  write(dest / "b/other.txt", "other");
  write(dest / "file", "not a folder");
  start(src);

  // Nothing marked: the preflight is empty and a paste has nothing to do.
  Json empty = paste_conflicts();
  EXPECT_EQ(empty, (Json{{"destination", local_uri(src)},
                         {"conflicts", Json::array()},
                         {"stream_loss", Json::array()},
                         {"review", nullptr}}));
  EXPECT_EQ(failure("paste_clipboard", paste_args(nullptr, "error")), "nothing to paste: copy or cut something first");

  const std::uint64_t before = revision();
  Json marked = mark("copy", {"a.txt", "b", "c.txt"});
  EXPECT_EQ(keys(marked), (std::vector<std::string>{"revision", "clipboard", "undo_label"}));
  EXPECT_EQ(marked["revision"], before + 1);
  EXPECT_EQ(marked["clipboard"],
            (Json{{"operation", "copy"},
                  {"paths", {local_uri(src / "a.txt"), local_uri(src / "b"), local_uri(src / "c.txt")}}}));
  EXPECT_EQ(marked["undo_label"], nullptr);

  // The paste goes to another tab's folder: the same tab moves there.
  start(dest);
  Json preflight = paste_conflicts();
  ASSERT_EQ(preflight["conflicts"].size(), 2u) << preflight.dump();
  EXPECT_EQ(preflight["conflicts"][0]["source"]["path"], local_uri(src / "a.txt"));
  EXPECT_EQ(preflight["conflicts"][0]["destination"]["path"], local_uri(dest / "a.txt"));
  EXPECT_EQ(preflight["conflicts"][0]["can_merge"], false);
  EXPECT_EQ(preflight["conflicts"][1]["can_merge"], true);

  Json skipped = paste(Json{{"default", "skip"}, {"choices", {{"b", "merge"}}}});
  EXPECT_EQ(skipped["names"], Json::array({"b", "c.txt"}));
  EXPECT_EQ(skipped["errors"], Json::array());
  EXPECT_EQ(read_file(dest / "a.txt"), "old a");
  EXPECT_EQ(read_file(dest / "b/inner.txt"), "inner");
  EXPECT_EQ(read_file(dest / "c.txt"), "c");
  // A copy mark stays; the answer carries it with the refreshed tab.
  EXPECT_EQ(skipped["state"]["clipboard"], marked["clipboard"]);
  EXPECT_EQ(app_clipboard(), marked["clipboard"]);

  // Pasted again, keeping both: every entry gets a free name beside the one there.
  Json both = paste("keep_both");
  EXPECT_EQ(both["names"], Json::array({"a (copy).txt", "b (copy)", "c (copy).txt"}));
  EXPECT_EQ(read_file(dest / "a.txt"), "old a");
  EXPECT_EQ(read_file(dest / "a (copy).txt"), "new a");
  EXPECT_EQ(read_file(src / "a.txt"), "new a");

  // Onto a folder of the listing, and onto a file of it.
  Json into = paste("error", "b (copy)");
  EXPECT_EQ(into["names"], Json::array({"a.txt", "b", "c.txt"}));
  EXPECT_EQ(read_file(dest / "b (copy)/b/inner.txt"), "inner");
  EXPECT_EQ(failure("paste_conflicts", {{"paneId", "left"}, {"tabId", tab}, {"into", "file"}}), "file is not a folder");
  EXPECT_EQ(failure("paste_clipboard", paste_args("file", "error")), "file is not a folder");

  // No names clear the mark and still count as a change.
  const std::uint64_t now = revision();
  Json cleared = mark("cut", {});
  EXPECT_EQ(cleared["clipboard"], nullptr);
  EXPECT_EQ(cleared["revision"], now + 1);
  EXPECT_EQ(failure("paste_clipboard", paste_args(nullptr, "error")), "nothing to paste: copy or cut something first");
}

TEST_F(ClipboardCommands, ACutPasteMovesAndTheMarkKeepsOnlyWhatStayedBehind) {
  const auto src = folder / "src";
  const auto dest = folder / "dest";
  write(src / "a.txt", "a");
  write(src / "b/deep/d.txt", "d");
  write(src / "c.txt", "new c");
  write(dest / "c.txt", "old c");
  start(src);
  mark("cut", {"a.txt", "b", "c.txt"});
  start(dest);

  // The existing c.txt is skipped: it stays at the source and stays marked for a cut.
  Json moved = paste("skip");
  EXPECT_EQ(moved["names"], Json::array({"a.txt", "b"}));
  EXPECT_EQ(tree(src), "c.txt f \n");
  EXPECT_EQ(tree(dest), "a.txt f \nb d \nb/deep d \nb/deep/d.txt f \nc.txt f \n");
  const Json rest = {{"operation", "cut"}, {"paths", {local_uri(src / "c.txt")}}};
  EXPECT_EQ(moved["state"]["clipboard"], rest);
  EXPECT_EQ(app_clipboard(), rest);

  // Replacing it moves the rest; the mark is gone, the old c.txt went to the trash.
  make_trash();
  Json replaced = paste("replace");
  EXPECT_EQ(replaced["names"], Json::array({"c.txt"}));
  EXPECT_EQ(replaced["errors"], Json::array());
  EXPECT_EQ(read_file(dest / "c.txt"), "new c");
  EXPECT_FALSE(fs::exists(src / "c.txt"));
  EXPECT_EQ(replaced["state"]["clipboard"], nullptr);
  EXPECT_EQ(failure("paste_clipboard", paste_args(nullptr, "error")), "nothing to paste: copy or cut something first");

  // A cut pasted into its own folder leaves the entries where they are and is done with.
  mark("cut", {"a.txt", "b"});
  Json same = paste();
  EXPECT_EQ(same["errors"], Json::array());
  EXPECT_EQ(tree(dest), "a.txt f \nb d \nb/deep d \nb/deep/d.txt f \nc.txt f \n");
  EXPECT_EQ(app_clipboard(), nullptr);

  // An entry that fails stays marked for the cut.
  mark("cut", {"a.txt"});
  start(src);
  write(src / "a.txt", "other a");
  Json refused = paste("error");
  ASSERT_EQ(refused["errors"].size(), 1u);
  EXPECT_EQ(refused["errors"][0], local_uri(src / "a.txt") + " already exists");
  EXPECT_EQ(app_clipboard(), (Json{{"operation", "cut"}, {"paths", {local_uri(dest / "a.txt")}}}));
}

TEST_F(ClipboardCommands, AJobThatFailsAsAWholeLeavesTheMarkAsItWas) {
  write(folder / "a.txt", "a");
  write(folder / "dest/keep", "");
  start(folder);
  Json marked = mark("cut", {"a.txt"});
  start(folder / "dest");
  // A review made for another destination fails the job before it starts.
  Json review = {{"default", "error"},
                 {"choices", Json::object()},
                 {"stream_review", {{"destination", local_uri(folder)}, {"choices", Json::object()}}}};
  EXPECT_EQ(failure("paste_clipboard", paste_args(nullptr, review)),
            "The copy changed after review. Start it again to review alternate streams.");
  EXPECT_EQ(app_clipboard(), marked["clipboard"]);
  EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

TEST_F(ClipboardCommands, ReadOnlyLocationsRefuseACutAndADuplicate) {
  start(folder);
  {
    // The tab shows the inside of an archive, which can only be read.
    auto slot = backend->state.lock();
    auto* tab_state = *(*slot)->pane(state::PaneId::left).tab(tab);
    const std::string inside = "zip://" + (folder / "a.zip").string() + "::/";
    tab_state->current_path = router::Location(inside);
    tab_state->files = {vfs::FileMeta{.name = "x.txt", .path = inside + "x.txt"}};
  }
  EXPECT_EQ(
      failure("mark_clipboard", {{"paneId", "left"}, {"tabId", tab}, {"operation", "cut"}, {"fileNames", {"x.txt"}}}),
      "this location is read-only");
  EXPECT_EQ(app_clipboard(), nullptr);
  Json copied = mark("copy", {"x.txt"});
  EXPECT_EQ(copied["clipboard"]["operation"], "copy");
  // The write test comes first, so an empty selection gets the same answer.
  for (auto names : {std::vector<std::string>{"x.txt"}, std::vector<std::string>{}})
    EXPECT_EQ(failure("duplicate_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", names}, {"opId", "d"}}),
              "this location is read-only");
}

// The clipboard holds texts, so a paste reads its locations where they enter: each marked location a
// handful of times (connecting, the job, its check before its turn and its undo record), each folder inside
// a copied tree once (the undo record's stamp), and the destination and the tabs' folders a few times. The
// copy, the refresh of the tabs and the measuring carry them parsed.
TEST_F(ClipboardCommands, APasteReadsEachLocationItIsGivenAFewTimesAtMost) {
  const auto src = folder / "src";
  const auto dest = folder / "dest";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d/one.txt", "d/deep/two.txt", "d/deep/three.txt"})
    write(src / name, name);
  fs::create_directories(dest);
  start(src);
  mark("copy", {"a.txt", "b.txt", "c.txt", "d"});
  start(dest);
  // The jump list's record of the visit to `dest` runs in the background and reads locations too.
  ASSERT_EQ(core::drain_pending(std::chrono::minutes(1)), 0u);
  const auto before = router::parse_count();
  Json pasted = paste();
  const auto parses = router::parse_count() - before;
  EXPECT_EQ(pasted["names"], Json::array({"a.txt", "b.txt", "c.txt", "d"}));
  EXPECT_EQ(tree(dest), tree(src));
  // Each marked entry once, as the mark is read; the destination, the tabs the refresh chooses and the
  // watched folders are the tabs' own, parsed when each tab was given its folder; nothing per folder
  // inside `d`, per stamp or undo step.
  const std::uint64_t marked = 4;
  EXPECT_LE(parses, marked);
}

// ---- duplicate ---------------------------------------------------------------------------------------

TEST_F(ClipboardCommands, DuplicatesGetTheNextFreeCopyName) {
  write(folder / "notes.txt", "notes");
  write(folder / "notes (copy).txt", "older copy");
  write(folder / "report.tar.gz", "tar");
  write(folder / "tree/sub/leaf.txt", "leaf");
  write(folder / ".hidden", "h");
  ::symlink("notes.txt", (folder / "link").c_str());
  make_trash();
  start(folder);

  Json made = duplicate({"notes.txt", "report.tar.gz", "tree", "notes.txt", ".hidden", "link"});
  EXPECT_EQ(made["names"], Json::array({"notes (copy 2).txt", "report (copy).tar.gz", "tree (copy)", ".hidden (copy)",
                                        "link (copy)"}));
  EXPECT_EQ(made["errors"], Json::array());
  EXPECT_EQ(read_file(folder / "notes (copy 2).txt"), "notes");
  EXPECT_EQ(read_file(folder / "notes (copy).txt"), "older copy");
  EXPECT_EQ(capture("diff -r --no-dereference " + quoted((folder / "tree").string()) + " " +
                    quoted((folder / "tree (copy)").string()) + " 2>&1"),
            "");
  EXPECT_EQ(capture("readlink " + quoted((folder / "link (copy)").string())), "notes.txt\n");
  EXPECT_EQ(made["state"]["undo_label"], "Copy 5 items");

  // Undo takes the copies back.
  Json undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array()) << undone.dump();
  EXPECT_FALSE(fs::exists(folder / "tree (copy)"));
  EXPECT_FALSE(fs::exists(folder / "notes (copy 2).txt"));
  EXPECT_TRUE(fs::exists(folder / "notes (copy).txt"));

  EXPECT_EQ(
      failure("duplicate_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", Json::array()}, {"opId", "d"}}),
      "Select files or folders to duplicate");
}

// Names of 250 to 255 bytes: the copy's stem is shortened, never inside a character, so that every
// copy name fits in the 255 bytes a name may have; an extension too long to keep counts as stem.
TEST_F(ClipboardCommands, DuplicatesOfLongNamesShortenTheStem) {
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\u00e9";
  struct Case {
    std::string name;
    std::string ending;  // of both copy names, after the mark
  };
  const Case cases[] = {
      {std::string(251, 'n') + ".txt", ".txt"},
      {std::string(250, 'm'), ""},
      {"x" + accented + ".txt", ".txt"},
      {"a." + std::string(252, 'e'), ""},
  };
  for (const auto& c : cases) write(folder / c.name, c.name.substr(0, 8));
  start(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 16) + "… " + std::to_string(c.name.size()) + " bytes");
    ASSERT_LE(c.name.size(), 255u);
    ASSERT_GE(c.name.size(), 250u);
    std::vector<std::string> made;
    for (int round = 0; round < 2; ++round) {
      Json done = duplicate({c.name});
      EXPECT_EQ(done["errors"], Json::array());
      ASSERT_EQ(done["names"].size(), 1u);
      made.push_back(done["names"][0]);
    }
    const std::string marks[] = {" (copy)" + c.ending, " (copy 2)" + c.ending};
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& copy = made[i];
      EXPECT_LE(copy.size(), 255u);
      EXPECT_GE(copy.size(), 252u);
      ASSERT_TRUE(copy.ends_with(marks[i])) << copy;
      const std::string stem = copy.substr(0, copy.size() - marks[i].size());
      EXPECT_TRUE(c.name.starts_with(stem)) << copy;
      EXPECT_EQ(capture("iconv -f UTF-8 -t UTF-8 >/dev/null <<'EOF'\n" + copy + "\nEOF\necho $?"), "0\n");
      EXPECT_EQ(capture("cmp " + quoted((folder / c.name).string()) + " " + quoted((folder / copy).string()) +
                        " && echo same"),
                "same\n");
    }
  }
}

TEST_F(ClipboardCommands, DuplicatesStayInTheFolderTheTabShowsAndOutOfTheTrash) {
  write(folder / "a.txt", "a");
  write(folder / "sub/b.txt", "b");
  start(folder);
  {
    // A tab listing an entry of a subfolder, as a search result list does.
    auto slot = backend->state.lock();
    auto* tab_state = *(*slot)->pane(state::PaneId::left).tab(tab);
    tab_state->files.push_back(vfs::FileMeta{.name = "b.txt", .path = local_uri(folder / "sub/b.txt")});
  }
  EXPECT_EQ(failure("duplicate_items",
                    {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"a.txt", "b.txt"}}, {"opId", "d"}}),
            "Open the containing folder to duplicate these items");
  EXPECT_FALSE(fs::exists(folder / "a (copy).txt"));

  make_trash();
  write(trash_files() / "old.txt", "old");
  start(trash_files());
  EXPECT_EQ(failure("duplicate_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"old.txt"}}, {"opId", "d"}}),
            "Restore items from Trash before duplicating them");
  EXPECT_FALSE(fs::exists(trash_files() / "old (copy).txt"));
}

// ---- drops from other applications --------------------------------------------------------------------

TEST_F(ClipboardCommands, DroppedFilesAreCopiedWithTheirConflicts) {
  const auto outside = folder / "outside";
  const auto dest = folder / "dest";
  write(outside / "a.txt", "dropped a");
  write(outside / "dir/x.txt", "x");
  ::symlink("a.txt", (outside / "link").c_str());
  ::symlink((outside).c_str(), (folder / "via").c_str());
  write(dest / "a.txt", "old a");
  fs::create_directories(dest / "dir");
  ok("init_state");

  // The same file twice, once through a linked folder, counts once; the link stays a link.
  const std::vector<std::string> paths = {(outside / "a.txt").string(), (folder / "via/a.txt").string(),
                                          local_uri(outside / "dir"), (outside / "link").string()};
  Json preflight = ok("external_conflicts", {{"paths", paths}, {"destination", local_uri(dest)}});
  EXPECT_EQ(preflight["destination"], local_uri(dest));
  ASSERT_EQ(preflight["conflicts"].size(), 2u) << preflight.dump();
  EXPECT_EQ(preflight["conflicts"][0]["source"]["path"], local_uri(outside / "a.txt"));
  EXPECT_EQ(preflight["conflicts"][1]["can_merge"], true);

  Json copied =
      ok("external_transfer", drop_args(paths, dest, Json{{"default", "keep_both"}, {"choices", {{"dir", "merge"}}}}));
  EXPECT_EQ(copied["names"], Json::array({"a (copy).txt", "dir", "link"}));
  EXPECT_EQ(copied["errors"], Json::array());
  EXPECT_EQ(tree(dest), "a (copy).txt f \na.txt f \ndir d \ndir/x.txt f \nlink l a.txt\n");
  EXPECT_EQ(read_file(dest / "a.txt"), "old a");
  // A drop copies: the sources stay.
  EXPECT_EQ(tree(outside), "a.txt f \ndir d \ndir/x.txt f \nlink l a.txt\n");
  EXPECT_EQ(copied["state"]["undo_label"], "Copy 3 items");

  // Dropped into the folder they lie in: no conflicts, and copies under free names.
  Json here =
      ok("external_conflicts", {{"paths", {(outside / "a.txt").string()}}, {"destination", local_uri(outside)}});
  EXPECT_EQ(here["conflicts"], Json::array());
  Json beside = ok("external_transfer", drop_args({(outside / "a.txt").string()}, outside, "error"));
  EXPECT_EQ(beside["names"], Json::array({"a (copy).txt"}));

  // Nothing dropped: an empty preflight, and a job with nothing in it.
  EXPECT_EQ(ok("external_conflicts", {{"paths", Json::array()}, {"destination", local_uri(dest)}})["conflicts"],
            Json::array());
  EXPECT_EQ(ok("external_transfer", drop_args({}, dest, "error"))["names"], Json::array());

  // A destination that is a file is not refused up front; the item fails inside the job.
  Json onto_file = ok("external_transfer", drop_args({(outside / "dir").string()}, dest / "a.txt", "error"));
  EXPECT_EQ(onto_file["names"], Json::array());
  EXPECT_EQ(onto_file["errors"].size(), 1u);
}

TEST_F(ClipboardCommands, DropsThatCannotBeTakenAreRefusedWhole) {
  write(folder / "a.txt", "a");
  const auto dest = folder / "dest";
  fs::create_directories(dest);
  ok("init_state");
  const std::string remote =
      "Native file exchange is only possible for files on this computer, not on remote hosts yet";
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string message;
  };
  std::vector<std::string> too_many(10001, (folder / "a.txt").string());
  const Case cases[] = {
      {"a server location", {(folder / "a.txt").string(), "ssh://host/etc/passwd"}, remote},
      {"a relative path", {"a.txt"}, remote},
      {"more than 10,000 entries", too_many, "Too many dropped entries"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"external_conflicts", "external_transfer"}) {
      Json args = drop_args(c.paths, dest, "error");
      if (std::string(command) == "external_conflicts") args = {{"paths", c.paths}, {"destination", local_uri(dest)}};
      EXPECT_EQ(failure(command, args), c.message) << c.what << " " << command;
    }
  }
  // A file deleted before the drop arrived fails with the file system's words, before any job exists.
  auto gone = call("external_transfer",
                   drop_args({(folder / "a.txt").string(), (folder / "gone.txt").string()}, dest, "error"));
  ASSERT_FALSE(gone.ok);
  EXPECT_NE(gone.value["message"].get<std::string>().find("gone.txt"), std::string::npos) << gone.value.dump();
  EXPECT_EQ(ok("operation_history"), Json::array());
  EXPECT_TRUE(fs::is_empty(dest));
  // 10,000 is the most a drop may hold.
  std::vector<std::string> most(10000, (folder / "a.txt").string());
  EXPECT_EQ(ok("external_conflicts", {{"paths", most}, {"destination", local_uri(dest)}})["conflicts"], Json::array());
}

// ---- file lists on the system clipboard ----------------------------------------------------------------

TEST_F(ClipboardCommands, ExportWritesTheSelectionAsFileUris) {
  write(folder / "a b#c.txt", "a");
  write(folder / "caf\xC3\xA9/x", "x");
  write(folder / "target.txt", "t");
  ::symlink("target.txt", (folder / "link").c_str());
  start(folder);

  EXPECT_EQ(export_names({"a b#c.txt", "caf\xC3\xA9"}), nullptr);
  const std::string base = "file://" + desktop::encode_path(folder.string());
  EXPECT_EQ(offered(), base + "/a%20b%23c.txt\n" + base + "/caf%C3%A9");
  // A cut writes the same; a link goes as its target.
  EXPECT_EQ(export_names({"link"}, "cut"), nullptr);
  EXPECT_EQ(offered(), base + "/target.txt");

  // Entries deleted after the listing are left out; with none left the export fails and the list stays.
  fs::remove(folder / "a b#c.txt");
  EXPECT_EQ(export_names({"a b#c.txt", "target.txt"}), nullptr);
  EXPECT_EQ(offered(), base + "/target.txt");
  fs::remove(folder / "target.txt");
  EXPECT_EQ(failure("export_native_clipboard",
                    {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"target.txt"}}, {"operation", "copy"}}),
            desktop::kClipboardConversion);
  EXPECT_EQ(offered(), base + "/target.txt");
}

TEST_F(ClipboardCommands, ImportMakesAnotherApplicationsFilesACopyMark) {
  write(folder / "one.txt", "1");
  write(folder / "two words.txt", "2");
  write(folder / "dest/keep", "");
  start(folder);

  // Right after its own export the window keeps its own mark, a cut included.
  Json cut = mark("cut", {"one.txt"});
  ASSERT_EQ(export_names({"one.txt"}, "cut"), nullptr);
  EXPECT_EQ(ok("import_native_clipboard"), nullptr);
  EXPECT_EQ(app_clipboard(), cut["clipboard"]);

  // Text alone is no file list.
  offer("text/plain", "file://" + (folder / "one.txt").string());
  EXPECT_EQ(ok("import_native_clipboard"), nullptr);

  // Another application's list: CR LF lines, a comment, the localhost form, a web address, a repeat.
  const std::uint64_t before = revision();
  offer("text/uri-list", "# two files\r\nfile://localhost" + (folder / "one.txt").string() +
                             "\r\nhttps://example.org/x\r\nfile://" +
                             desktop::encode_path((folder / "two words.txt").string()) + "\r\nfile:///" +
                             folder.string().substr(1) + "//one.txt\r\n");
  Json change = ok("import_native_clipboard");
  EXPECT_EQ(keys(change), (std::vector<std::string>{"revision", "clipboard", "undo_label"}));
  EXPECT_EQ(change["revision"], before + 1);
  EXPECT_EQ(
      change["clipboard"],
      (Json{{"operation", "copy"}, {"paths", {local_uri(folder / "one.txt"), local_uri(folder / "two words.txt")}}}));
  EXPECT_EQ(change["undo_label"], nullptr);

  // The next paste copies those files.
  start(folder / "dest");
  Json pasted = paste();
  EXPECT_EQ(pasted["names"], Json::array({"one.txt", "two words.txt"}));
  EXPECT_EQ(read_file(folder / "dest/two words.txt"), "2");
  EXPECT_TRUE(fs::exists(folder / "one.txt"));

  // A list naming a file that is gone fails with the file system's words and leaves the mark.
  offer("text/uri-list", "file://" + (folder / "gone.txt").string());
  auto gone = call("import_native_clipboard");
  ASSERT_FALSE(gone.ok);
  EXPECT_NE(gone.value["message"].get<std::string>().find("gone.txt"), std::string::npos) << gone.value.dump();
  EXPECT_EQ(app_clipboard(), change["clipboard"]);

  // Too long a list is refused as a drop would be.
  std::string many;
  for (int i = 0; i < 10001; ++i) many += "file://" + (folder / "one.txt").string() + "\n";
  offer("text/uri-list", many);
  EXPECT_EQ(failure("import_native_clipboard"), "Too many dropped entries");
}

}  // namespace
