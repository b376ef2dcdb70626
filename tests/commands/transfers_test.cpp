// Copies and moves through the dispatcher on real folders: a tree with every kind of entry copied and
// moved inside one volume and across devices (a private memory file system), held against `cp -a` of
// the same tree with `diff`, `getfattr` and `stat`; every conflict policy on a prepared destination with
// `trash-list` and undo; the job's control, history and retry.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"
#include "transfer_support.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using tovrel::testing::capture;
using tovrel::testing::eventually;
using tovrel::testing::kVolumeVar;
using tovrel::testing::local_uri;
using tovrel::testing::names_in;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::sh;
using tovrel::testing::trash_listed;
using tovrel::testing::write;

namespace {

// A tree with a read-only file with extended attributes, a private folder, a setgid folder, links to a
// file, a folder and nothing, an empty file, a sparse file and old times everywhere.
void make_tree(const fs::path& tree) {
  const auto t = quoted(tree.string());
  sh("mkdir -p " + t + "/sub/deep " + t + "/private " + t + "/shared && cd " + t +
     " && printf 'read only' > ro.txt && setfattr -n user.colour -v blue ro.txt && chmod 0444 ro.txt"
     " && printf secret > private/key && chmod 0700 private && chmod 2775 shared && printf s > shared/s.txt"
     " && : > empty && truncate -s 1G sparse && printf x | dd of=sparse bs=1 seek=40000000 conv=notrunc"
     " && printf deep > sub/deep/d.txt && setfattr -n user.kind -v folder sub"
     " && ln -s ro.txt link-file && ln -s sub link-dir && ln -s missing dangling"
     " && find . -exec touch -h -d '2021-03-04 05:06:07' {} +");
}

// What `stat` says of every entry below `root`: name, mode bits, size, modification time.
std::string stats(const fs::path& root) {
  return capture("cd " + quoted(root.string()) + " && find . -mindepth 1 -exec stat -c '%n %a %s %Y' {} + | sort");
}
std::string attrs(const fs::path& root) {
  // One entry at a time in sorted order: a recursive getfattr lists entries in the folder's own order.
  return capture("cd " + quoted(root.string()) + " && find . -print0 | sort -z | xargs -0 getfattr -dh 2>&1");
}
// Empty when the two trees hold the same entries with the same contents.
std::string differences(const fs::path& a, const fs::path& b) {
  return capture("diff -r --no-dereference " + quoted(a.string()) + " " + quoted(b.string()) + " 2>&1");
}

class TransferCommands : public tovrel::testing::HeadlessTest {
 public:
  void start(const fs::path& dir) {
    if (tab.empty()) tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json args(std::vector<std::string> names, const fs::path& dest, const std::string& operation, Json policy,
            const std::string& op_id) const {
    return {{"paneId", "left"},
            {"tabId", tab},
            {"fileNames", std::move(names)},
            {"destPath", local_uri(dest)},
            {"operation", operation},
            {"policy", std::move(policy)},
            {"opId", op_id}};
  }
  Json transfer(std::vector<std::string> names, const fs::path& dest, const std::string& operation,
                Json policy = "error") {
    return ok("transfer_items", args(std::move(names), dest, operation, std::move(policy), next_id()));
  }
  Json conflicts(std::vector<std::string> names, const fs::path& dest, const std::string& operation = "copy") {
    return ok("transfer_conflicts", {{"paneId", "left"},
                                     {"tabId", tab},
                                     {"fileNames", std::move(names)},
                                     {"destPath", local_uri(dest)},
                                     {"operation", operation}});
  }
  std::string next_id() { return "transfer-" + std::to_string(++ids); }
  Json history() { return ok("operation_history"); }

  std::string tab;
  int ids = 0;
};

// Holds every opening of the folder `watched` until `on_open` has run for it (a permission event of
// fanotify): what `on_open` does happens after the program asked to open the folder and before it has it.
class OnOpen {
 public:
  OnOpen(const fs::path& watched, std::function<void()> on_open) : on_open_(std::move(on_open)) {
    events_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (events_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
        ::fanotify_mark(events_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, watched.c_str()) != 0)
      throw std::runtime_error("fanotify on " + watched.string() + ": " + std::strerror(errno));
    serving_ = std::thread([this] { serve(); });
  }
  OnOpen(const OnOpen&) = delete;
  OnOpen& operator=(const OnOpen&) = delete;
  ~OnOpen() {
    (void)!::write(stop_[1], "x", 1);
    serving_.join();
    for (int fd : {events_, stop_[0], stop_[1]}) ::close(fd);
  }

 private:
  void serve() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd ready[2] = {{events_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
      if (ready[1].revents != 0) return;
      ssize_t n = ::read(events_, buffer, sizeof buffer);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; n > 0 && FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        if (event->mask & FAN_OPEN_PERM) {
          on_open_();
          fanotify_response allow{event->fd, FAN_ALLOW};
          (void)!::write(events_, &allow, sizeof allow);
        }
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  std::function<void()> on_open_;
  int events_ = -1;
  int stop_[2] = {-1, -1};
  std::thread serving_;
};

// Copies and moves the fixture tree from `from` into `into` and holds each result against `cp -a` of the
// same tree made into `into` as well.
void copy_and_move_like_cp(TransferCommands& t, const fs::path& from, const fs::path& into) {
  make_tree(from / "tree");
  fs::create_directories(into / "copied");
  fs::create_directories(into / "reference");
  fs::create_directories(into / "moved");
  sh("cp -a " + quoted((from / "tree").string()) + " " + quoted((into / "reference").string()));
  const auto reference = into / "reference/tree";
  const auto before = stats(from / "tree");

  t.start(from);
  Json copied = t.transfer({"tree"}, into / "copied", "copy");
  EXPECT_EQ(copied["names"], Json::array({"tree"}));
  EXPECT_EQ(copied["errors"], Json::array());
  EXPECT_EQ(differences(reference, into / "copied/tree"), "");
  EXPECT_EQ(stats(into / "copied/tree"), stats(reference));
  EXPECT_EQ(attrs(into / "copied/tree"), attrs(reference));
  EXPECT_EQ(stats(from / "tree"), before);  // the source is untouched

  Json moved = t.transfer({"tree"}, into / "moved", "cut");
  EXPECT_EQ(moved["names"], Json::array({"tree"}));
  EXPECT_EQ(moved["errors"], Json::array());
  EXPECT_FALSE(fs::exists(fs::symlink_status(from / "tree")));
  EXPECT_EQ(differences(reference, into / "moved/tree"), "");
  EXPECT_EQ(stats(into / "moved/tree"), stats(reference));
  EXPECT_EQ(attrs(into / "moved/tree"), attrs(reference));

  auto jobs = t.history();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["label"], "Moving \u201ctree\u201d");
  EXPECT_EQ(jobs[0]["status"], "complete");
  EXPECT_EQ(jobs[0]["source_locations"], Json::array({local_uri(from)}));
  EXPECT_EQ(jobs[1]["label"], "Copying \u201ctree\u201d");
  EXPECT_EQ(jobs[1]["processed"], 1);
}

}  // namespace

TEST_F(TransferCommands, CopiesAndMovesATreeAsCpDoesInsideOneVolume) {
  copy_and_move_like_cp(*this, folder / "from", folder / "into");
}

// Runs only as the child that the next test starts, with a memory file system of its own mounted at
// $TOVREL_OTHER_VOLUME.
TEST_F(TransferCommands, AcrossDevicesChild) {
  const char* volume = std::getenv(kVolumeVar);
  if (!volume) return;
  ASSERT_NE(capture("stat -c %d " + quoted(volume)), capture("stat -c %d " + quoted(folder.string())));
  copy_and_move_like_cp(*this, folder / "from", fs::path(volume) / "into");
}

TEST(TransfersAcrossDevices, CopiesAndMovesATreeAsCpDoes) {
  tovrel::testing::in_private_volume("TransferCommands.AcrossDevicesChild", "256m");
}

// Every policy against the same prepared destination: a file and a folder meet entries of their names.
TEST_F(TransferCommands, EachConflictPolicyDoesWhatItSays) {
  make_trash();
  struct Case {
    std::string policy;
    std::vector<std::string> names;
    std::vector<std::string> errors;  // "{dest}" stands for the destination's location
    std::set<std::string> dest;       // what the destination then holds
    std::string a;                    // the content of dest/a.txt
    std::set<std::string> d;          // what dest/d then holds
  };
  const std::vector<Case> cases = {
      {"error",
       {},
       {"{dest}/a.txt already exists", "{dest}/d already exists"},
       {"a.txt", "d"},
       "old a",
       {"x.txt", "sub"}},
      {"skip", {}, {}, {"a.txt", "d"}, "old a", {"x.txt", "sub"}},
      {"keep_both",
       {"a (copy).txt", "d (copy)"},
       {},
       {"a.txt", "d", "a (copy).txt", "d (copy)"},
       "old a",
       {"x.txt", "sub"}},
      {"merge",
       {"d"},
       {"Merge requires two real folders", "Merge preserved 1 colliding entries. "},
       {"a.txt", "d"},
       "old a",
       {"x.txt", "sub", "new.txt"}},
      {"replace", {"a.txt", "d"}, {}, {"a.txt", "d"}, "new a", {"x.txt", "sub", "new.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    const auto src = folder / c.policy / "src", dest = folder / c.policy / "dest";
    write(src / "a.txt", "new a");
    write(src / "d/x.txt", "new x");
    write(src / "d/new.txt", "new");
    write(src / "d/sub/y.txt", "y");
    write(dest / "a.txt", "old a");
    write(dest / "d/x.txt", "old x");
    fs::create_directories(dest / "d/sub");
    start(src);

    Json preflight = conflicts({"a.txt", "d"}, dest);
    ASSERT_EQ(preflight["conflicts"].size(), 2u);
    EXPECT_EQ(preflight["destination"], local_uri(dest));
    EXPECT_EQ(preflight["conflicts"][0]["can_merge"], false);
    EXPECT_EQ(preflight["conflicts"][1]["can_merge"], true);
    EXPECT_EQ(preflight["conflicts"][1]["destination"]["path"], local_uri(dest / "d"));
    EXPECT_EQ(preflight["stream_loss"], Json::array());

    Json done = transfer({"a.txt", "d"}, dest, "copy", c.policy);
    std::vector<std::string> errors;
    for (auto e : c.errors) {
      if (auto at = e.find("{dest}"); at != std::string::npos) e.replace(at, 6, local_uri(dest));
      errors.push_back(e);
    }
    EXPECT_EQ(done["names"], Json(c.names));
    EXPECT_EQ(done["errors"], Json(errors));
    EXPECT_EQ(names_in(dest), c.dest);
    EXPECT_EQ(read_file(dest / "a.txt"), c.a);
    EXPECT_EQ(names_in(dest / "d"), c.d);
    EXPECT_EQ(read_file(dest / "d/x.txt"), c.policy == "replace" ? "new x" : "old x");
    EXPECT_EQ(read_file(src / "a.txt"), "new a");
    // No staging folder stays behind.
    EXPECT_EQ(capture("find " + quoted(folder.string()) + " -name '.tovrel-transfer-*'"), "");
  }

  // The replaced entries are in the trash, and undo brings them back as they were.
  const auto dest = folder / "replace/dest";
  EXPECT_EQ(trash_listed(), (std::set<std::string>{(dest / "a.txt").string(), (dest / "d").string()}));
  Json undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array()) << undone.dump();
  EXPECT_EQ(read_file(dest / "a.txt"), "old a");
  EXPECT_EQ(names_in(dest / "d"), (std::set<std::string>{"x.txt", "sub"}));
  EXPECT_EQ(read_file(dest / "d/x.txt"), "old x");
  // The new versions went to the trash in their place.
  EXPECT_EQ(trash_listed(), (std::set<std::string>{(dest / "a.txt").string(), (dest / "d").string()}));
  EXPECT_EQ(capture("cd " + quoted(trash_files().string()) + " && ls"), "a.txt.2\nd.2\n");
  EXPECT_EQ(read_file(trash_files() / "a.txt.2"), "new a");
}

// The conflict review's answer names its targets as it showed them, and the run started from it acts
// on a target only while it is still that entry: one rewritten, swapped for another folder or for a link
// to the user's private folder, or one that appeared after the review, is left as it is with the stamp
// check's message while the other items go on. A review is taken once.
TEST_F(TransferCommands, AReplacementOrMergeActsOnlyOnTargetsAsTheReviewShowedThem) {
  make_trash();
  const std::string changed =
      " changed since its metadata was captured; leave it intact and review the change before retrying";
  const fs::path secret = folder / "private";
  write(secret / "key.txt", "key");
  auto listing = [](const fs::path& p) {
    return capture("cd " + quoted(p.string()) + " && find . -printf '%y %i %s %p\\n' | LC_ALL=C sort");
  };
  const std::string secret_before = listing(secret);
  struct Case {
    std::string name;
    std::function<void(const fs::path& dest)> change;  // made between the review and the run
    std::string refused;                               // the target left alone, if any
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, ""},
      {"rewritten",
       [](const fs::path& dest) {
         fs::remove(dest / "a.txt");
         write(dest / "a.txt", "other a");
       },
       "a.txt"},
      {"another folder",
       [](const fs::path& dest) {
         fs::rename(dest / "d", dest / "d.old");
         write(dest / "d/x.txt", "other x");
       },
       "d"},
      {"a link",
       [&](const fs::path& dest) {
         fs::rename(dest / "d", dest / "d.old");
         fs::create_directory_symlink(secret, dest / "d");
       },
       "d"},
      {"appeared", [](const fs::path& dest) { write(dest / "n.txt", "other n"); }, "n.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = folder / c.name / "src", dest = folder / c.name / "dest";
    write(src / "a.txt", "new a");
    write(src / "d/new.txt", "new");
    write(src / "n.txt", "new n");
    write(dest / "a.txt", "old a");
    write(dest / "d/x.txt", "old x");
    start(src);
    Json review = conflicts({"a.txt", "d", "n.txt"}, dest)["review"];
    ASSERT_TRUE(review.is_string());
    c.change(dest);
    const std::string target_before =
        c.refused.empty() ? "" : capture("stat -c '%i %s %Y' " + quoted((dest / c.refused).string()));

    Json policy = {{"choices", {{local_uri(src / "d"), "merge"}}}, {"default", "replace"}};
    Json run = args({"a.txt", "d", "n.txt"}, dest, "copy", policy, next_id());
    run["review"] = review;
    Json done = ok("transfer_items", run);
    if (c.refused.empty()) {
      EXPECT_EQ(done["errors"], Json::array());
    } else {
      EXPECT_EQ(done["errors"], Json::array({local_uri(dest / c.refused) + changed}));
      EXPECT_EQ(capture("stat -c '%i %s %Y' " + quoted((dest / c.refused).string())), target_before);
    }
    EXPECT_EQ(read_file(dest / "a.txt"), c.refused == "a.txt" ? "other a" : "new a");
    EXPECT_EQ(read_file(dest / "n.txt"), c.refused == "n.txt" ? "other n" : "new n");
    if (c.refused != "d") {
      EXPECT_EQ(names_in(dest / "d"), (std::set<std::string>{"x.txt", "new.txt"}));
    }
    EXPECT_EQ(listing(secret), secret_before);

    // The review went with the run.
    run["opId"] = next_id();
    EXPECT_EQ(failure("transfer_items", run), "The review of this transfer is no longer kept. Start it again.");
  }
  // Only the targets as reviewed were replaced.
  EXPECT_EQ(trash_listed(),
            (std::set<std::string>{
                (folder / "unchanged/dest/a.txt").string(), (folder / "another folder/dest/a.txt").string(),
                (folder / "a link/dest/a.txt").string(), (folder / "appeared/dest/a.txt").string()}));
}

// A destination folder that another user swaps for a link to the user's private folder after the user
// listed it receives nothing: the copy, the move and the paste refuse with the stamp check's message,
// and the private folder and the sources are as they were.
TEST_F(TransferCommands, ADestinationSwappedForALinkAfterItWasListedReceivesNothing) {
  const std::string changed =
      " changed since its metadata was captured; leave it intact and review the change before retrying";
  const fs::path secret = folder / "private";
  write(secret / "key.txt", "key");
  ::chmod(secret.c_str(), 0700);
  auto listing = [](const fs::path& p) {
    return capture("cd " + quoted(p.string()) + " && find . -printf '%y %i %s %T@ %p\\n' | LC_ALL=C sort");
  };
  const std::string secret_before = listing(secret);
  for (const std::string how : {"copy", "cut", "paste"}) {
    SCOPED_TRACE(how);
    const auto src = folder / how / "src", shared = folder / how / "shared", out = shared / "out";
    write(src / "a.txt", "a");
    fs::create_directories(out);
    capture("chown -R 65533:65533 " + quoted(shared.string()) + " && chmod -R 0777 " + quoted(shared.string()));
    start(out);  // the user lists the destination, then the sources
    start(src);
    if (how == "paste") {
      ok("mark_clipboard", {{"paneId", "left"}, {"tabId", tab}, {"operation", "copy"}, {"fileNames", {"a.txt"}}});
      start(out);
    }
    capture("setpriv --reuid=65533 --regid=65533 --clear-groups sh -c " +
            quoted("mv " + quoted(out.string()) + " " + quoted(out.string() + ".old") + " && ln -s " +
                   quoted(secret.string()) + " " + quoted(out.string())));
    ASSERT_TRUE(fs::is_symlink(out));
    const std::string refused =
        how == "paste"
            ? failure("paste_clipboard", {{"paneId", "left"}, {"tabId", tab}, {"policy", "error"}, {"opId", next_id()}})
            : failure("transfer_items", args({"a.txt"}, out, how, "error", next_id()));
    EXPECT_EQ(refused, local_uri(out) + changed);
    EXPECT_EQ(listing(secret), secret_before);
    EXPECT_EQ(read_file(src / "a.txt"), "a");
    EXPECT_EQ(names_in(shared / "out.old"), std::set<std::string>{});
  }
}

// A folder inside a copied tree that another user swaps for a link to the user's private folder while
// the copy runs leaks nothing: the swap is made as the copy opens that folder (after measuring the tree,
// once the copy has made its first folder), and the copy goes on in the folder it opened. The copy holds
// the other user's files, and the private folder is as it was.
TEST_F(TransferCommands, AFolderSwappedForALinkWhileATreeIsCopiedLeaksNothing) {
  const fs::path secret = folder / "private";
  write(secret / "x.txt", "secret");
  ::chmod(secret.c_str(), 0700);
  const auto shared = folder / "shared", inner = shared / "sub/dir/inner", out = folder / "out";
  write(inner / "x.txt", "public");
  fs::create_directories(out);
  capture("chown -R 65533:65533 " + quoted(shared.string()));
  auto listing = [](const fs::path& p) {
    return capture("cd " + quoted(p.string()) + " && find . -printf '%y %i %s %m %T@ %p\\n' | LC_ALL=C sort");
  };
  const std::string secret_before = listing(secret);
  start(shared / "sub");
  std::atomic<bool> swapped = false;
  {
    OnOpen swap(inner, [&] {
      if (swapped || !fs::exists(out / "dir")) return;
      capture("setpriv --reuid=65533 --regid=65533 --clear-groups sh -c " +
              quoted("mv " + quoted(inner.string()) + " " + quoted(inner.string() + ".old") + " && ln -s " +
                     quoted(secret.string()) + " " + quoted(inner.string())));
      swapped = true;
    });
    Json copied = transfer({"dir"}, out, "copy");
    EXPECT_EQ(copied["errors"], Json::array());
  }
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(fs::is_symlink(inner));
  EXPECT_EQ(read_file(out / "dir/inner/x.txt"), "public");
  EXPECT_EQ(capture("grep -rl secret " + quoted(out.string())), "");
  EXPECT_EQ(listing(secret), secret_before);
}

// A move of several items is taken back as a whole; an item changed after the move is left alone.
TEST_F(TransferCommands, UndoOfAMovePutsEveryItemBackButLeavesAChangedOne) {
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "one.txt", "1");
  write(src / "two/inner.txt", "2");
  write(src / "three.txt", "3");
  fs::create_directories(dest);
  start(src);
  Json moved = transfer({"one.txt", "two", "three.txt"}, dest, "cut");
  EXPECT_EQ(moved["names"], Json::array({"one.txt", "two", "three.txt"}));
  EXPECT_EQ(moved["state"]["undo_label"], "Move 3 items");
  EXPECT_EQ(names_in(src), std::set<std::string>{});

  Json undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array()) << undone.dump();
  EXPECT_EQ(names_in(src), (std::set<std::string>{"one.txt", "two", "three.txt"}));
  EXPECT_EQ(read_file(src / "two/inner.txt"), "2");
  EXPECT_EQ(names_in(dest), std::set<std::string>{});

  // Moved again; one item is changed afterwards and stays where it is.
  start(src);
  transfer({"one.txt", "three.txt"}, dest, "cut");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write(dest / "three.txt", "changed");
  undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array({local_uri(dest / "three.txt") +
                                           " changed since its metadata was captured; leave it intact and review "
                                           "the change before retrying"}))
      << undone.dump();
  EXPECT_EQ(names_in(src), (std::set<std::string>{"one.txt", "two"}));
  EXPECT_EQ(read_file(dest / "three.txt"), "changed");
}

// Names the job refuses per item, and a source without a name that fails alone while the job goes on.
TEST_F(TransferCommands, RefusalsEndOneItemAndTheJobGoesOn) {
  const auto src = folder / "src";
  write(src / "report.txt", "r");
  write(src / "box/inner/x.txt", "x");
  start(src);

  // Into its own folder: a copy beside it under a free name, twice; a move onto itself changes nothing.
  EXPECT_EQ(transfer({"report.txt"}, src, "copy")["names"], Json::array({"report (copy).txt"}));
  EXPECT_EQ(transfer({"report.txt"}, src, "copy")["names"], Json::array({"report (copy 2).txt"}));
  Json same = transfer({"report.txt"}, src, "cut");
  EXPECT_EQ(same["names"], Json::array());
  EXPECT_EQ(same["errors"], Json::array());

  Json inside = transfer({"box"}, src / "box/inner", "copy");
  EXPECT_EQ(inside["errors"], Json::array({"Cannot transfer a folder inside itself"}));
  EXPECT_EQ(history()[0]["status"], "failed");
  EXPECT_EQ(history()[0]["failed"], Json::array({local_uri(src / "box")}));

  EXPECT_EQ(failure("transfer_items", args({"report.txt"}, src / "report.txt", "copy", "error", "x")),
            local_uri(src / "report.txt") + " is not a folder");
  EXPECT_EQ(call("transfer_items", args({"report.txt"}, src, "copy", "overwrite", "x")).value,
            "invalid args `policy` for command `transfer_items`: data did not match any variant of untagged enum "
            "TransferPolicy");

  // A root has no name: that one item fails, the other is copied and the job keeps its record and undo.
  fs::create_directories(folder / "dest");
  {
    vfs::FileMeta root;
    root.name = "root";
    root.path = "local:///";
    root.is_dir = true;
    auto slot = backend->state.lock();
    (*(*slot)->pane(state::PaneId::left).tab(tab))->files.push_back(root);
  }
  Json rooted = transfer({"root", "report.txt"}, folder / "dest", "copy");
  EXPECT_EQ(rooted["names"], Json::array({"report.txt"}));
  ASSERT_EQ(rooted["errors"].size(), 1u);
  EXPECT_NE(rooted["errors"][0].get<std::string>().find("has no name"), std::string::npos) << rooted.dump();
  EXPECT_EQ(rooted["state"]["undo_label"], "Copy 1 item");
  EXPECT_EQ(history()[0]["failed"], Json::array({"local:///"}));
  EXPECT_EQ(history()[0]["status"], "failed");
}

// A move that replaces: the old entry goes to the trash, the source goes; undo puts the source back and
// the old entry in its place, byte for byte.
TEST_F(TransferCommands, AReplacingMoveIsTakenBackWhole) {
  make_trash();
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "a.txt", "new a");
  write(src / "d/inner.txt", "new inner");
  write(dest / "a.txt", "old a");
  write(dest / "d/old.txt", "old inner");
  sh("head -c 100000 /dev/urandom > " + quoted((dest / "d/random.bin").string()));
  const auto old_sum = capture("md5sum < " + quoted((dest / "d/random.bin").string()));
  start(src);

  Json moved = transfer({"a.txt", "d"}, dest, "cut", "replace");
  EXPECT_EQ(moved["names"], Json::array({"a.txt", "d"}));
  EXPECT_EQ(moved["errors"], Json::array());
  EXPECT_EQ(names_in(src), std::set<std::string>{});
  EXPECT_EQ(read_file(dest / "a.txt"), "new a");
  EXPECT_EQ(names_in(dest / "d"), std::set<std::string>{"inner.txt"});
  EXPECT_EQ(trash_listed(), (std::set<std::string>{(dest / "a.txt").string(), (dest / "d").string()}));
  EXPECT_EQ(history()[0]["failed"], Json::array());

  Json undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array()) << undone.dump();
  EXPECT_EQ(read_file(src / "a.txt"), "new a");
  EXPECT_EQ(read_file(src / "d/inner.txt"), "new inner");
  EXPECT_EQ(read_file(dest / "a.txt"), "old a");
  EXPECT_EQ(names_in(dest / "d"), (std::set<std::string>{"old.txt", "random.bin"}));
  EXPECT_EQ(capture("md5sum < " + quoted((dest / "d/random.bin").string())), old_sum);
}

// A replacing move removes its source only as it was recorded before the copy: a file that another
// program rewrites in the source folder after the move's last look at it (as the move reads the folder
// below it once more, with the new version already in place) stays, and the move says so; what did not
// change goes. The old target is in the trash and the new version at the target, as for any replacement.
TEST_F(TransferCommands, AReplacingMoveKeepsWhatChangesInItsSourceAfterTheCopy) {
  make_trash();
  const auto src = folder / "src", dest = folder / "dest";
  write(src / "d/inner.txt", "new inner");
  write(src / "d/sub/b.txt", "new b");
  write(dest / "d/old.txt", "old inner");
  start(src);
  Json run = args({"d"}, dest, "cut", "replace", next_id());
  run["review"] = conflicts({"d"}, dest, "cut")["review"];

  std::atomic<bool> edited = false;
  Json moved;
  {
    OnOpen edit(src / "d/sub", [&] {
      if (edited || !fs::exists(dest / "d/inner.txt")) return;
      write(src / "d/inner.txt", "edited inner");
      edited = true;
    });
    moved = ok("transfer_items", run);
  }
  ASSERT_TRUE(edited);
  EXPECT_EQ(moved["names"], Json::array({"d"}));
  ASSERT_EQ(moved["errors"].size(), 1u) << moved.dump();
  const std::string said = moved["errors"][0];
  EXPECT_TRUE(said.starts_with("replacement copied to " + local_uri(dest / "d") + "; original preserved: ")) << said;
  EXPECT_NE(said.find((src / "d/inner.txt").string() + " changed since its metadata was captured"), std::string::npos)
      << said;
  EXPECT_EQ(read_file(src / "d/inner.txt"), "edited inner");
  EXPECT_FALSE(fs::exists(src / "d/sub"));
  EXPECT_EQ(read_file(dest / "d/inner.txt"), "new inner");
  EXPECT_EQ(read_file(dest / "d/sub/b.txt"), "new b");
  EXPECT_EQ(trash_listed(), std::set<std::string>{(dest / "d").string()});
}
