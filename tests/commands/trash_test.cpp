// Moving to the trash, restoring and taking back by name through a headless backend, on real folders in a
// temporary home whose data folder holds the trash: what the trash reads while it works (watched with
// inotify), names at the length limit, and entries whose original place is on another volume. What is on
// disk is read back with `find`, what is in the trash with `trash-list`.
#include <sys/inotify.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "support/headless.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "transfer_support.hpp"

namespace fs = std::filesystem;
using namespace tovrel;
using ::testing::IsEmpty;
using tovrel::testing::capture;
using tovrel::testing::kVolumeVar;
using tovrel::testing::local_uri;
using tovrel::testing::names_in;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::trash_listed;
using tovrel::testing::write;

namespace {

// Counts the opens inside one folder, as inotify reports them: of the folder itself (a listing) and of
// the entries in it.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Reads what arrived so far into the counts.
  void drain() {
    alignas(inotify_event) char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        if (e->mask & IN_Q_OVERFLOW)
          overflowed = true;
        else if (e->len == 0)
          ++folder_opens;
        else
          ++entry_opens;
        at += sizeof(inotify_event) + e->len;
      }
    }
  }

  std::size_t folder_opens = 0;
  std::size_t entry_opens = 0;
  bool overflowed = false;

 private:
  int fd_;
};

class TrashCommands : public tovrel::testing::HeadlessTest {
 protected:
  void prepare() override { make_trash(); }

  fs::path trash_info() const { return home / ".local/share/Trash/info"; }

  // init_state, then the left tab on `dir`.
  void start(const fs::path& dir) {
    Json app_state = ok("init_state");
    left_tab = app_state["left_pane"]["tabs"][0]["id"];
    open(left_tab, dir);
  }
  void open(const std::string& tab, const fs::path& dir) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json on_left(std::vector<std::string> names) const {
    return {{"paneId", "left"}, {"tabId", left_tab}, {"fileNames", std::move(names)}};
  }

  // An entry of the home trash as other tools leave it: its data and an info file naming `original`.
  void put_in_trash(const std::string& trash_name, const std::string& original, const std::string& data) {
    write(trash_files() / trash_name, data);
    write(trash_info() / (trash_name + ".trashinfo"),
          "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-05-06T07:08:09\n");
  }

  std::string left_tab;
};

}  // namespace

TEST_F(TrashCommands, UndoReadsOnlyTheInfoFilesOfItsOwnEntries) {
  // A trash that already holds many entries of other origins: taking back a trashing must not read them,
  // or its time grows with the product of the two counts.
  constexpr int kOthers = 300;
  constexpr int kOwn = 40;
  for (int i = 0; i < kOthers; ++i)
    put_in_trash("other" + std::to_string(i), "/elsewhere/other" + std::to_string(i), "o");
  std::vector<std::string> own;
  for (int i = 0; i < kOwn; ++i) {
    own.push_back("item" + std::to_string(i) + ".txt");
    write(folder / own.back(), own.back());
  }
  start(folder);
  Json trashed = ok("trash_items", on_left(own));
  ASSERT_EQ(trashed["errors"], Json::array());
  ASSERT_THAT(names_in(folder), IsEmpty());

  OpenCounter opens(trash_info());
  Json undone = ok("undo");
  opens.drain();
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(names_in(folder), std::set<std::string>(own.begin(), own.end()));
  for (const auto& name : own) EXPECT_EQ(read_file(folder / name), name);

  // One read of each of its own info files, and no listing of the trash.
  EXPECT_FALSE(opens.overflowed);
  EXPECT_EQ(opens.folder_opens, 0u);
  EXPECT_LE(opens.entry_opens, static_cast<std::size_t>(kOwn));
  EXPECT_EQ(names_in(trash_info()).size(), static_cast<std::size_t>(kOthers));
  EXPECT_EQ(trash_listed().size(), static_cast<std::size_t>(kOthers));
}

TEST_F(TrashCommands, UndoOfManyItemsAnswersEachFailureAndKeepsItsEntryForALaterUndo) {
  // Items of one trashing come back together; each item that cannot come back is named on its own and
  // stays in the trash and in the undo record, whatever the items before and after it did.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("item" + std::to_string(i));
    write(folder / names.back(), "data " + names.back());
  }
  start(folder);
  ASSERT_EQ(ok("trash_items", on_left(names))["errors"], Json::array());
  ASSERT_THAT(names_in(folder), IsEmpty());

  // item3's place is taken again; item7's trash entry was taken out of the trash by another tool.
  const fs::path moved_out = work / "moved-out";
  fs::create_directories(moved_out);
  for (const auto& name : names_in(trash_info()))
    if (read_file(trash_info() / name).find("/item7\n") != std::string::npos) fs::remove(trash_info() / name);
  for (const auto& name : names_in(trash_files()))
    if (read_file(trash_files() / name) == "data item7") fs::rename(trash_files() / name, moved_out / "item7");
  write(folder / "item3", "stands there now");

  Json undone = ok("undo");
  // Answered from the last item to the first, as the items are taken back.
  EXPECT_EQ(
      undone["errors"],
      Json::array({"cannot restore " + local_uri(folder / "item7") + ": its recorded version is no longer in the trash",
                   "cannot restore " + local_uri(folder / "item3") + ": the original location is occupied"}));
  std::set<std::string> back(names.begin(), names.end());
  back.erase("item7");
  EXPECT_EQ(names_in(folder), back);
  for (const auto& name : back)
    EXPECT_EQ(read_file(folder / name), name == "item3" ? "stands there now" : "data " + name) << name;
  EXPECT_EQ(read_file(moved_out / "item7"), "data item7");
  EXPECT_EQ(trash_listed(), std::set<std::string>{(folder / "item3").string()});

  // The failed items stay in the undo record: once item3's place is free, undo brings it back.
  fs::remove(folder / "item3");
  Json again = ok("undo");
  EXPECT_EQ(again["errors"], Json::array({"cannot restore " + local_uri(folder / "item7") +
                                          ": its recorded version is no longer in the trash"}));
  EXPECT_EQ(read_file(folder / "item3"), "data item3");
  EXPECT_TRUE(trash_listed().empty());

  // Items whose folder is gone by then come back into that folder made again.
  back.insert("item3");
  ASSERT_EQ(ok("trash_items", on_left({back.begin(), back.end()}))["errors"], Json::array());
  fs::remove(folder);
  EXPECT_EQ(ok("undo")["errors"], Json::array());
  EXPECT_EQ(names_in(folder), back);
  for (const auto& name : back) EXPECT_EQ(read_file(folder / name), "data " + name) << name;
  EXPECT_TRUE(trash_listed().empty());
}

TEST_F(TrashCommands, NamesAtTheLengthLimitAreTrashedUnderShorterTrashNamesAndComeBackWhole) {
  const std::string two_byte = "\xc3\xa4";  // "ä"
  std::string umlauts;
  while (umlauts.size() + two_byte.size() + 4 <= 255) umlauts += two_byte;
  const std::vector<std::string> names = {
      std::string(245, 'a'),           // the longest that fits as it is
      std::string(246, 'b'),           // one byte too long
      std::string(251, 'c') + ".pdf",  // the longest a folder holds, with an extension
      umlauts + ".txt",                // two-byte characters: never cut in half
      std::string(250, 'd') + "-one",  // two that differ only past the cut
      std::string(250, 'd') + "-two",
  };
  for (const auto& n : names) ASSERT_LE(n.size(), 255u);
  for (const auto& n : names) write(folder / n, "data of " + n);
  start(folder);

  Json trashed = ok("trash_items", on_left(names));
  EXPECT_EQ(trashed["errors"], Json::array());
  EXPECT_THAT(names_in(folder), IsEmpty());

  // Every item is in the trash under its whole original path, its data and info file in step.
  std::set<std::string> originals;
  for (const auto& n : names) originals.insert((folder / n).string());
  EXPECT_EQ(trash_listed(), originals);
  auto data = names_in(trash_files());
  auto infos = names_in(trash_info());
  ASSERT_EQ(data.size(), names.size());
  std::set<std::string> expected_infos;
  for (const auto& d : data) {
    expected_infos.insert(d + ".trashinfo");
    EXPECT_LE(d.size() + 10, 255u) << d;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return read_file(trash_files() / d) == "data of " + n;
    })) << d;
  }
  EXPECT_EQ(infos, expected_infos);
  EXPECT_TRUE(data.contains(names[0]));  // a name that fits keeps its name
  EXPECT_TRUE(data.contains(std::string(241, 'c') + ".pdf"));
  for (const auto& d : data)
    EXPECT_EQ(capture("printf '%s' " + quoted(d) + " | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; echo $?"), "0\n") << d;

  Json undone = ok("undo");
  EXPECT_EQ(undone["errors"], Json::array());
  EXPECT_EQ(names_in(folder), std::set<std::string>(names.begin(), names.end()));
  for (const auto& n : names) EXPECT_EQ(read_file(folder / n), "data of " + n);
  EXPECT_THAT(names_in(trash_files()), IsEmpty());
  EXPECT_THAT(names_in(trash_info()), IsEmpty());

  // The same again, restored from the trash folder's view by the shortened names.
  ok("trash_items", on_left(names));
  open(left_tab, trash_files());
  auto shortened = names_in(trash_files());
  Json restored = ok("restore_items", on_left({shortened.begin(), shortened.end()}));
  EXPECT_EQ(restored["errors"], Json::array());
  EXPECT_EQ(names_in(folder), std::set<std::string>(names.begin(), names.end()));
  EXPECT_TRUE(trash_listed().empty());
}

// Runs only as the child that the next test starts, with a memory file system of its own mounted at
// $TOVREL_OTHER_VOLUME: the home trash holds entries (as other tools leave them) whose original places
// are on that volume.
TEST_F(TrashCommands, AcrossVolumesChild) {
  const char* volume_var = std::getenv(kVolumeVar);
  if (!volume_var) return;
  const fs::path volume = volume_var;
  ASSERT_NE(capture("stat -c %d " + quoted(volume.string())), capture("stat -c %d " + quoted(trash_files().string())));

  put_in_trash("doc.txt", (volume / "data/doc.txt").string(), "document");
  write(trash_files() / "album/one.txt", "one");
  write(trash_files() / "album/inner/two.txt", "two");
  fs::create_symlink("one.txt", trash_files() / "album/link");
  write(trash_info() / "album.trashinfo",
        "[Trash Info]\nPath=" + (volume / "data/sub/album").string() + "\nDeletionDate=2024-05-06T07:08:09\n");
  capture("cp -a " + quoted((trash_files() / "album").string()) + " " + quoted((work / "album-as-trashed").string()));
  put_in_trash("taken.txt", (volume / "data/taken.txt").string(), "from the trash");
  write(volume / "data/taken.txt", "what stands there now");

  start(trash_files());
  Json restored = ok("restore_items", on_left({"doc.txt", "album"}));
  EXPECT_EQ(restored["errors"], Json::array());
  EXPECT_EQ(read_file(volume / "data/doc.txt"), "document");
  EXPECT_EQ(capture("diff -r --no-dereference " + quoted((work / "album-as-trashed").string()) + " " +
                    quoted((volume / "data/sub/album").string()) + " && echo same"),
            "same\n");
  EXPECT_EQ(names_in(trash_files()), std::set<std::string>{"taken.txt"});
  EXPECT_EQ(names_in(trash_info()), std::set<std::string>{"taken.txt.trashinfo"});
  EXPECT_EQ(trash_listed(), std::set<std::string>{(volume / "data/taken.txt").string()});

  // What stands at the original place is never replaced: the entry stays in the trash.
  EXPECT_EQ(failure("restore_items", on_left({"taken.txt"})),
            "cannot restore: " + (volume / "data/taken.txt").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(volume / "data/taken.txt"), "what stands there now");
  EXPECT_EQ(read_file(trash_files() / "taken.txt"), "from the trash");
  EXPECT_EQ(names_in(trash_info()), std::set<std::string>{"taken.txt.trashinfo"});
}

TEST(TrashAcrossVolumes, EntriesGoBackToAnotherVolume) {
  char volume[] = "/tmp/tovrel-volume-XXXXXX";
  ASSERT_NE(::mkdtemp(volume), nullptr);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  int status = -1;
  std::string out =
      capture("unshare --mount --propagation private sh -c " +
                  quoted("mount -t tmpfs -o size=16m tmpfs " + quoted(volume) + " && " + kVolumeVar + "=" +
                         quoted(volume) + " exec " + quoted(exe) + " --gtest_filter=TrashCommands.AcrossVolumesChild") +
                  " 2>&1",
              &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  ::rmdir(volume);
}
