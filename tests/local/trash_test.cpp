// The trash and its recovery receipts, cross-checked with the desktop's own tools (gio, trash-cli). Every
// test points HOME and XDG_DATA_HOME at a temporary home, so the real trash is never touched.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "local/local_fs.hpp"
#include "local/support.hpp"
#include "local/trash.hpp"
#include "support/env.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"

using namespace tovrel;
using namespace tovrel::local_test;
namespace trash = tovrel::local::trash;

using tovrel::testing::write_file;

namespace {

constexpr const char* kTrashChildVar = "TOVREL_TRASH_CHILD";

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) { return run("cat " + tovrel::testing::quoted(path)); }

std::string local_date(std::int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// A path as gio prints it: bytes outside ASCII as "\\xNN".
std::string gio_escaped(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

using tovrel::testing::lines;

bool has_line(const std::string& text, const std::string& line) {
  auto all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

using tovrel::testing::HomeScope;

class Trash : public ::testing::Test {
 public:
  Trash() : scope_(dir / "home") {}
  void SetUp() override {
    make_dir(dir / "home");
    make_dir(dir / "work");
  }

  std::string trash_folder() const { return dir / "home/.local/share/Trash"; }
  std::string work(const std::string& name) const { return dir / ("work/" + name); }

  // The entries of the trash that came from below this test's folder.
  std::vector<vfs::TrashEntry> ours() {
    auto listed = trash::list();
    EXPECT_TRUE(listed);
    std::vector<vfs::TrashEntry> out;
    for (auto& e : *listed)
      if (e.original_folder.starts_with(dir.path())) out.push_back(e);
    return out;
  }

  TempDir dir;
  HomeScope scope_;
  local::LocalFS fs;
};

// Another volume than the temporary home. Emptying the trash (other tests, the window's checks) empties
// every volume's trash folder the process can see, so when the tests may mount, this process gets a
// mount namespace of its own, before any thread starts, and each volume is a memory file system mounted
// only there; otherwise /dev/shm, a memory file system of its own, serves.
const bool kPrivateMounts = [] {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

class OtherVolume {
 public:
  OtherVolume() {
    char tmpl[] = "/dev/shm/tovrel-trash-XXXXXX";
    char own[] = "/tmp/tovrel-volume-XXXXXX";
    if (kPrivateMounts && ::mkdtemp(own) && ::mount("tmpfs", own, "tmpfs", 0, "size=16m,mode=0755") == 0) {
      top_ = own;
      path_ = top_ + "/data";
      std::filesystem::create_directory(path_);
    } else {
      if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
      top_ = "/dev/shm";
      path_ = tmpl;
    }
  }
  ~OtherVolume() {
    if (top_ != "/dev/shm") {
      ::umount2(top_.c_str(), MNT_DETACH);
      ::rmdir(top_.c_str());
      return;
    }
    [[maybe_unused]] int rc = std::system(("rm -rf " + tovrel::testing::quoted(path_)).c_str());
    // The volume's trash folder of this user goes too once nothing else is in it.
    ::rmdir((trash() + "/files").c_str());
    ::rmdir((trash() + "/info").c_str());
    ::rmdir(trash().c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The volume's trash folder of this user.
  std::string trash() const { return top_ + "/.Trash-" + std::to_string(::getuid()); }
  // Removes the trash entries this test left on the volume.
  void purge_leftovers() {
    auto listed = trash::list();
    if (!listed) return;
    std::vector<vfs::TrashEntry> mine;
    for (auto& e : *listed)
      if (e.original_folder.starts_with(path_)) mine.push_back(e);
    (void)trash::purge(mine);
  }

 private:
  std::string top_;
  std::string path_;
};

// What gio (through the GVfs trash back end, on a private session bus) shows of the trash: lines
// "trash:///NAME<TAB>ORIGINAL PATH", then "---", then each entry's name with its attributes.
std::string gio_view() {
  return run(
      "dbus-run-session -- sh -c 'gio trash --list; echo ---; "
      "gio list -a trash::orig-path,trash::deletion-date trash:///' 2>/dev/null");
}

}  // namespace

// ---- receipts ---------------------------------------------------------------------------------------

TEST_F(Trash, ReceiptsAreListedByTheDesktopToolsAndPutTheItemsBack) {
  make_file(work("report.pdf"), 10);
  make_dir(work("folder"));
  write_file(work("folder/inner.txt"), "inner");
  make_file(work("odd name ü%#.txt"), 3);
  make_link("no/such/target", work("dangling"));
  const std::vector<std::string> paths = {work("report.pdf"), work("folder"), work("odd name ü%#.txt"),
                                          work("dangling"), work("missing")};

  auto [receipts, errors] = fs.trash_recorded_batch(paths, {});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "cannot move " + work("missing") + " to trash: No such file or directory (os error 2)");
  ASSERT_EQ(receipts.size(), 4u);

  // The home trash folders are private, as the desktop's own tools make them.
  for (const char* folder : {"", "/files", "/info"}) {
    struct stat st {};
    ASSERT_EQ(::stat((trash_folder() + folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }

  const std::string listed_by_trash_cli = run("trash-list 2>/dev/null");
  const std::string listed_by_gio = gio_view();
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const auto& r = receipts[i];
    EXPECT_EQ(r.original, paths[i]);
    EXPECT_EQ(trash::original_location(r.entry), paths[i]);
    EXPECT_EQ(r.entry.original_folder, dir / "work");
    EXPECT_TRUE(r.entry.info_path.starts_with(trash_folder() + "/info/"));
    ASSERT_TRUE(r.version);
    EXPECT_EQ(std::count(r.version->begin(), r.version->end(), ':'), 7);
    EXPECT_LE(std::abs(r.entry.deleted_at - static_cast<std::int64_t>(std::time(nullptr))), 60);
    EXPECT_FALSE(exists(paths[i]));

    // trash-cli: "YYYY-MM-DD hh:mm:ss /original/path".
    EXPECT_TRUE(has_line(listed_by_trash_cli, local_date(r.entry.deleted_at, "%Y-%m-%d %H:%M:%S ") + paths[i]))
        << listed_by_trash_cli;
    // gio: the original path beside the entry, and the deletion date among its attributes.
    EXPECT_NE(listed_by_gio.find("\t" + gio_escaped(paths[i]) + "\n"), std::string::npos) << listed_by_gio;
    EXPECT_NE(listed_by_gio.find("trash::orig-path=" + gio_escaped(paths[i]) +
                                 " trash::deletion-date=" + local_date(r.entry.deleted_at, "%Y-%m-%dT%H:%M:%S")),
              std::string::npos)
        << listed_by_gio;
  }

  for (const auto& r : receipts) {
    auto restored = fs.restore_receipt(r, {});
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_TRUE(exists(r.original));
    EXPECT_FALSE(exists(r.entry.info_path));
  }
  EXPECT_EQ(read_file(work("folder/inner.txt")), "inner");
  EXPECT_EQ(std::filesystem::read_symlink(work("dangling")), "no/such/target");
  EXPECT_TRUE(ours().empty());

  // The same receipt again: the restored item stands there; once it is gone, the entry is no more.
  auto again = fs.restore_receipt(receipts[0], {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "cannot restore " + work("report.pdf") + ": the original location is occupied");
  ASSERT_EQ(::unlink(work("report.pdf").c_str()), 0);
  again = fs.restore_receipt(receipts[0], {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "cannot restore " + work("report.pdf") + ": its recorded version is no longer in the trash");
}

TEST_F(Trash, ReceiptRefusals) {
  struct Case {
    const char* what;
    // Changes things after the receipt of work/<item> was made; answers the expected refusal's end.
    std::function<std::string(Trash&, const vfs::TrashReceipt&)> change;
  };
  auto restore_elsewhere = [](const vfs::TrashReceipt& r) {
    // Another program restores the entry: its data goes back and its info file goes away.
    ASSERT_EQ(::rename(trash::data_path(r.entry.info_path)->c_str(), r.original.c_str()), 0);
    ASSERT_EQ(::unlink(r.entry.info_path.c_str()), 0);
  };
  const Case cases[] = {
      {"something new at the original place",
       [](Trash& t, const vfs::TrashReceipt& r) {
         make_file(r.original, 1);
         (void)t;
         return std::string("the original location is occupied");
       }},
      {"a dangling link at the original place",
       [](Trash&, const vfs::TrashReceipt& r) {
         make_link("nowhere", r.original);
         return std::string("the original location is occupied");
       }},
      {"trash emptied by another program",
       [](Trash&, const vfs::TrashReceipt& r) {
         EXPECT_TRUE(trash::purge({r.entry}));
         return std::string("its recorded version is no longer in the trash");
       }},
      {"restored elsewhere, then an item of that name trashed from another folder",
       [restore_elsewhere](Trash& t, const vfs::TrashReceipt& r) {
         restore_elsewhere(r);
         ::unlink(r.original.c_str());
         make_dir(t.work("other"));
         make_file(t.work("other/item"), 1);
         EXPECT_TRUE(trash::move_one(t.work("other/item")));
         return std::string("its trash identity was reused");
       }},
      {"restored elsewhere, then another item trashed from the same place",
       [restore_elsewhere](Trash&, const vfs::TrashReceipt& r) {
         restore_elsewhere(r);
         ::unlink(r.original.c_str());
         make_file(r.original, 1);
         EXPECT_TRUE(trash::move_one(r.original));
         return std::string("its recorded trash version changed");
       }},
      {"permissions of the trashed item changed",
       [](Trash&, const vfs::TrashReceipt& r) {
         ::chmod(trash::data_path(r.entry.info_path)->c_str(), 0600);
         return std::string("its recorded trash version changed");
       }},
      {"info file rewritten",
       [](Trash&, const vfs::TrashReceipt& r) {
         std::string text = read_file(r.entry.info_path);
         ::unlink(r.entry.info_path.c_str());
         write_file(r.entry.info_path, text);
         return std::string("its recorded trash version changed");
       }},
  };
  for (const auto& c : cases) {
    make_file(work("item"), 4);
    auto receipt = fs.trash_recorded(work("item"), {});
    ASSERT_TRUE(receipt) << receipt.error().message;
    std::string refusal = c.change(*this, *receipt);
    auto before = ours();
    auto restored = fs.restore_receipt(*receipt, {});
    ASSERT_FALSE(restored) << c.what;
    EXPECT_EQ(restored.error().message, "cannot restore " + work("item") + ": " + refusal) << c.what;
    // A refusal changes nothing.
    auto after = ours();
    EXPECT_EQ(before, after) << c.what;
    // Start the next case from an empty trash and folder.
    EXPECT_TRUE(trash::purge(after));
    sh("rm -rf " + tovrel::testing::quoted(dir / "work") + " && mkdir " + tovrel::testing::quoted(dir / "work"));
  }

  // A receipt without a version is never restored.
  make_file(work("item"), 4);
  auto receipt = fs.trash_recorded(work("item"), {});
  ASSERT_TRUE(receipt);
  auto unversioned = *receipt;
  unversioned.version.reset();
  EXPECT_EQ(fs.restore_receipt(unversioned, {}).error().message,
            "cannot restore " + work("item") + ": its recorded trash version changed");
  // The original folder deleted meanwhile is made again.
  sh("rm -rf " + tovrel::testing::quoted(dir / "work"));
  auto restored = fs.restore_receipt(*receipt, {});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_TRUE(exists(work("item")));
}

TEST_F(Trash, BatchEdgeCases) {
  // An empty batch.
  auto [none, no_errors] = fs.trash_recorded_batch({}, {});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(no_errors.empty());

  // The same path twice: the second is already gone.
  make_file(work("twice"), 1);
  auto [receipts, errors] = fs.trash_recorded_batch({work("twice"), work("twice")}, {});
  EXPECT_EQ(receipts.size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "cannot move " + work("twice") + " to trash: No such file or directory (os error 2)");

  // A parent reached through a link: moved, but recorded under the resolved path, so no receipt.
  make_dir(work("real"));
  make_file(work("real/file"), 1);
  make_link(work("real"), work("via"));
  auto linked = fs.trash_recorded(work("via/file"), {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message,
            work("via/file") +
                " is in the trash, but its exact version is ambiguous or missing; restore it using the system trash");
  EXPECT_FALSE(exists(work("real/file")));
  auto entries = ours();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [&](const vfs::TrashEntry& e) { return trash::original_location(e) == work("real/file"); }));

  // A link is trashed as the link; its target stays.
  make_link("real", work("link"));
  auto link = fs.trash_recorded(work("link"), {});
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE(exists(work("real")));
  EXPECT_TRUE(fs.restore_receipt(*link, {}));
  EXPECT_EQ(std::filesystem::read_symlink(work("link")), "real");

  // One missing path alone gives only its own error.
  auto missing = fs.trash_recorded(work("nothing"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot move " + work("nothing") + " to trash: No such file or directory (os error 2)");

  // Two items of one name get two entries with different trash names.
  make_file(work("real/file"), 2);
  auto second = fs.trash_recorded(work("real/file"), {});
  ASSERT_TRUE(second);
  EXPECT_NE(std::filesystem::path(second->entry.info_path).filename(), "file.trashinfo");
  EXPECT_EQ(trash::original_location(second->entry), work("real/file"));

  // trash (no receipts) stops at the first failure, naming it; what was moved before stays moved.
  make_file(work("one"), 1);
  auto plain = fs.trash({work("one"), work("absent"), work("real")}, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "cannot move to trash: " + work("absent") + ": No such file or directory (os error 2)");
  EXPECT_FALSE(exists(work("one")));
  EXPECT_TRUE(exists(work("real")));
}

// ---- what the desktop's tools trashed ----------------------------------------------------------------

TEST_F(Trash, EntriesTrashedByTheDesktopToolsAreRestoredOneByOne) {
  // gio trashes into the home trash; trash-cli into the other volume's own trash folder, with a path
  // relative to the volume's top folder. Both entries are named report.txt.
  OtherVolume shm;
  make_dir(work("a"));
  write_file(work("a/report.txt"), "home volume");
  make_dir(shm / "b");
  write_file(shm / "b/report.txt", "other volume");
  sh("gio trash " + tovrel::testing::quoted(work("a/report.txt")));
  sh("trash-put " + tovrel::testing::quoted(shm / "b/report.txt"));
  std::string shm_trash = shm.trash();

  auto listed = trash::list();
  ASSERT_TRUE(listed) << listed.error().message;
  std::optional<vfs::TrashEntry> home_entry, shm_entry;
  for (const auto& e : *listed) {
    if (trash::original_location(e) == work("a/report.txt")) home_entry = e;
    if (trash::original_location(e) == shm / "b/report.txt") shm_entry = e;
  }
  ASSERT_TRUE(home_entry);
  ASSERT_TRUE(shm_entry);
  EXPECT_EQ(home_entry->info_path, trash_folder() + "/info/report.txt.trashinfo");
  EXPECT_EQ(shm_entry->info_path, shm_trash + "/info/report.txt.trashinfo");
  EXPECT_EQ(home_entry->name, "report.txt");
  EXPECT_EQ(home_entry->original_folder, work("a"));
  EXPECT_LE(std::abs(home_entry->deleted_at - static_cast<std::int64_t>(std::time(nullptr))), 60);

  // Selecting the home trash's report.txt restores that entry only, not its namesake on the other volume.
  auto restored = fs.restore_entries({trash_folder() + "/files/report.txt"}, {});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(read_file(work("a/report.txt")), "home volume");
  EXPECT_FALSE(exists(trash_folder() + "/info/report.txt.trashinfo"));
  EXPECT_FALSE(exists(shm / "b/report.txt"));
  EXPECT_TRUE(exists(shm_trash + "/files/report.txt"));
  EXPECT_TRUE(exists(shm_trash + "/info/report.txt.trashinfo"));

  // The other one on its own.
  restored = fs.restore_entries({shm_trash + "/files/report.txt"}, {});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(read_file(shm / "b/report.txt"), "other volume");
  EXPECT_FALSE(exists(shm_trash + "/info/report.txt.trashinfo"));
  shm.purge_leftovers();
}

TEST_F(Trash, OtherVolumesUseTheirOwnTrashFolder) {
  OtherVolume shm;
  std::string shm_trash = shm.trash();
  const bool made_here = !exists(shm_trash);
  make_file(shm / "note.txt", 5);
  auto receipt = fs.trash_recorded(shm / "note.txt", {});
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_TRUE(receipt->entry.info_path.starts_with(shm_trash + "/info/"));
  if (made_here) {
    struct stat st {};
    ASSERT_EQ(::stat(shm_trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  std::string listed = run("trash-list 2>/dev/null");
  EXPECT_TRUE(has_line(listed, local_date(receipt->entry.deleted_at, "%Y-%m-%d %H:%M:%S ") + shm / "note.txt"))
      << listed;
  auto restored = fs.restore_receipt(*receipt, {});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_TRUE(exists(shm / "note.txt"));
}

TEST_F(Trash, RestoreEntriesSelection) {
  // Names absent from the trash: nothing happens.
  EXPECT_TRUE(fs.restore_entries({trash_folder() + "/files/nothing", "/"}, {}));

  // Two entries with one original location cannot both go back: the whole restore is refused.
  make_file(work("same"), 1);
  ASSERT_TRUE(trash::move_one(work("same")));
  make_file(work("same"), 2);
  ASSERT_TRUE(trash::move_one(work("same")));
  auto entries = ours();
  ASSERT_EQ(entries.size(), 2u);
  std::vector<std::string> selected;
  for (const auto& e : entries) selected.push_back(*trash::data_path(e.info_path));
  auto both = fs.restore_entries(selected, {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message,
            "cannot restore: " + work("same") + ": more than one of the selected items was trashed from here");
  EXPECT_FALSE(exists(work("same")));
  EXPECT_EQ(ours().size(), 2u);

  // One of them alone goes back; the other then finds its place taken.
  ASSERT_TRUE(fs.restore_entries({selected[0]}, {}));
  EXPECT_TRUE(exists(work("same")));
  auto taken = fs.restore_entries({selected[1]}, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "cannot restore: " + work("same") + ": File exists (os error 17)");
  EXPECT_EQ(ours().size(), 1u);
}

// ---- unprivileged ------------------------------------------------------------------------------------

// Runs as user 65534 with its own temporary home (HOME and XDG_DATA_HOME set by the parent): trashing
// from a folder it may not write, a receipt, and emptying its trash. Prints one JSON object.
TEST(TrashChild, Run) {
  const char* job = std::getenv(kTrashChildVar);
  if (!job) return;
  std::string root = job;
  local::LocalFS fs;
  Json out = Json::object();
  auto locked = fs.trash_recorded(root + "/locked/file", {});
  out["locked"] = locked ? Json("moved") : Json(locked.error().message);
  auto info = run("ls -A " + tovrel::testing::quoted(root + "/home/.local/share/Trash/info") + " 2>&1");
  out["info_after_locked"] = info;

  auto mine = fs.trash_recorded(root + "/mine/file", {});
  out["mine"] = mine ? Json(mine->entry.info_path) : Json(mine.error().message);
  auto folder = fs.trash_recorded(root + "/mine/folder", {});
  out["folder"] = folder ? Json(folder->entry.info_path) : Json(folder.error().message);
  // An entry whose data is already gone is purged by deleting its info file.
  if (mine) ::unlink(trash::data_path(mine->entry.info_path)->c_str());
  auto emptied = fs.empty_trash({});
  out["empty"] = emptied ? Json("ok") : Json(emptied.error().message);
  out["left"] = run("find " + tovrel::testing::quoted(root + "/home/.local/share/Trash") + " -mindepth 2 2>&1");
  auto again = fs.empty_trash({});
  out["empty_again"] = again ? Json("ok") : Json(again.error().message);
  // A trash that cannot be read: nothing is moved without a way to find it again.
  ::chmod((root + "/home/.local/share/Trash/info").c_str(), 0);
  auto unreadable = fs.trash_recorded(root + "/mine/last", {});
  out["unreadable"] = unreadable ? Json("moved") : Json(unreadable.error().message);
  std::printf("%s%s%s\n", kChildBegin, out.dump().c_str(), kChildEnd);
}

TEST(TrashUnprivileged, PermissionsAndEmptying) {
  TempDir dir;
  make_dir(dir / "home", 0755);
  make_dir(dir / "locked", 0755);  // root's: the child may not take entries out of it
  make_file(dir / "locked/file", 1);
  make_dir(dir / "mine", 0755);
  make_file(dir / "mine/file", 1);
  make_dir(dir / "mine/folder", 0755);
  make_dir(dir / "mine/folder/sub", 0755);
  make_file(dir / "mine/folder/sub/deep", 1);
  make_file(dir / "mine/last", 1);
  ASSERT_EQ(std::system(("chown -R 65534:65534 " + tovrel::testing::quoted(dir / "home") + " " +
                         tovrel::testing::quoted(dir / "mine"))
                            .c_str()),
            0);

  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string cmd = std::string(kTrashChildVar) + "=" + tovrel::testing::quoted(dir.path()) +
                    " HOME=" + tovrel::testing::quoted(dir / "home") +
                    " XDG_DATA_HOME=" + tovrel::testing::quoted(dir / "home/.local/share") +
                    " setpriv --reuid=65534 --regid=65534 --clear-groups " + tovrel::testing::quoted(exe) +
                    " --gtest_filter=TrashChild.Run 2>/dev/null";
  std::string out = run(cmd);
  auto begin = out.find(kChildBegin);
  auto end = out.find(kChildEnd);
  ASSERT_NE(begin, std::string::npos) << out;
  Json result =
      Json::parse(out.substr(begin + std::string(kChildBegin).size(), end - begin - std::string(kChildBegin).size()));

  EXPECT_EQ(result["locked"], "cannot move " + dir / "locked/file" + " to trash: Permission denied (os error 13)");
  EXPECT_EQ(result["info_after_locked"], "");  // no info file left behind
  EXPECT_TRUE(exists(dir / "locked/file"));
  EXPECT_EQ(result["mine"], dir / "home/.local/share/Trash/info/file.trashinfo");
  EXPECT_EQ(result["folder"], dir / "home/.local/share/Trash/info/folder.trashinfo");
  EXPECT_EQ(result["empty"], "ok");
  EXPECT_EQ(result["left"], "");
  EXPECT_EQ(result["empty_again"], "ok");
  EXPECT_EQ(result["unreadable"], "cannot read trash recovery identities: cannot read " +
                                      dir / "home/.local/share/Trash/info" + ": Permission denied (os error 13)");
  EXPECT_TRUE(exists(dir / "mine/last"));
}
