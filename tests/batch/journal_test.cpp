// Relocation journals on real folders: what a relocation leaves in the journal folder, and how the
// start-up recovery settles a journal left behind at each phase (the entries placed on disk as a killed
// process would have left them), leaves running and unreachable ones alone and drops unreadable ones.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/journal.hpp"
#include "batch/relocate.hpp"
#include "local/local_fs.hpp"
#include "support/shell.hpp"
#include "support/wrapped_fs.hpp"

using namespace tovrel;
using batch::JournalEntry;
using batch::JournalPhase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& data) { std::ofstream(path) << data; }

class Journals : public ::testing::Test {
 protected:
  Journals() {
    char tmpl[] = "/tmp/tovrel-journal-XXXXXX";
    root = ::mkdtemp(tmpl);
    dir = root / "files";
    journals = root / "journals";
    fs::create_directories(dir);
  }
  ~Journals() override { fs::remove_all(root); }

  std::string at(const std::string& name) const { return (dir / name).string(); }

  // Every entry of the files folder as `find` lists it: "name=content".
  std::vector<std::string> on_disk() const {
    std::istringstream lines(tovrel::testing::capture("cd " + tovrel::testing::quoted(dir.string()) +
                                                      " && find . -mindepth 1 -printf '%P\\n' | sort"));
    std::vector<std::string> out;
    for (std::string name; std::getline(lines, name);) {
      std::ifstream in(dir / name);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(name + "=" + s.str());
    }
    return out;
  }
  std::vector<std::string> journal_files() const {
    std::vector<std::string> out;
    if (!fs::exists(journals)) return out;
    for (const auto& e : fs::directory_iterator(journals)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A journal as a killed process leaves it: written, marked, its lock let go, the file kept.
  void leave_behind(const std::vector<JournalEntry>& entries, JournalPhase phase) {
    auto journal = batch::Journal::begin(journals, entries);
    ASSERT_TRUE(journal) << journal.error().message;
    if (phase != JournalPhase::away) {
      if (phase == JournalPhase::back) {
        ASSERT_TRUE(journal->mark(JournalPhase::onto));
      }
      ASSERT_TRUE(journal->mark(phase));
    }
  }
  batch::Recovery recover(bool reachable = true) {
    return batch::recover(journals, files, [reachable](std::string_view) { return reachable; });
  }

  fs::path root, dir, journals;
  local::LocalFS files;
};

}  // namespace

TEST_F(Journals, ARelocationWritesItsJournalAndRemovesItWhenDone) {
  write(dir / "a", "A");
  write(dir / "b", "B");
  // The journal exists, locked, while the entries move: looked at before each rename.
  tovrel::testing::WrappedFs watching(std::make_shared<local::LocalFS>());
  std::vector<std::string> seen;
  watching.refuse_rename = [&](const std::string&, const std::string&, int) -> std::optional<Error> {
    for (const auto& e : fs::directory_iterator(journals)) {
      int fd = ::open(e.path().c_str(), O_RDONLY);
      bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      std::string name = e.path().filename().string();
      seen.push_back(name.substr(name.find('.')) + (locked ? " locked" : " free"));
    }
    return std::nullopt;
  };
  auto r = batch::relocate(watching, {{at("a"), at("b")}, {at("b"), at("a")}}, batch::JournalFolder{journals});
  EXPECT_THAT(r.errors, IsEmpty());
  EXPECT_THAT(seen, ElementsAre(".away.json locked", ".away.json locked", ".onto.json locked", ".onto.json locked"));
  EXPECT_THAT(journal_files(), IsEmpty());
  EXPECT_THAT(on_disk(), ElementsAre("a=B", "b=A"));

  // A journal folder that cannot be made refuses the relocation before anything moves.
  write(root / "blocked", "");
  auto refused = batch::relocate(files, {{at("a"), at("c")}}, batch::JournalFolder{root / "blocked" / "sub"});
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_THAT(refused.errors[0], HasSubstr("Cannot write the rename journal: "));
  EXPECT_THAT(on_disk(), ElementsAre("a=B", "b=A"));
}

TEST_F(Journals, RecoverySettlesAJournalLeftAtEachPhase) {
  // A swap of a and b and a rename of c to d; each entry's temporary name is "t<name>".
  const std::vector<JournalEntry> entries = {
      {at("a"), at(".ta"), at("b")}, {at("b"), at(".tb"), at("a")}, {at("c"), at(".tc"), at("d")}};
  struct Case {
    const char* what;
    JournalPhase phase;
    std::vector<std::pair<std::string, std::string>> left;  // name on disk, content
    std::vector<std::string> after;
  } cases[] = {
      {"killed in phase one: back to the old names",
       JournalPhase::away,
       {{".ta", "A"}, {"b", "B"}, {"c", "C"}},
       {"a=A", "b=B", "c=C"}},
      {"killed just before phase two: back to the old names",
       JournalPhase::away,
       {{".ta", "A"}, {".tb", "B"}, {".tc", "C"}},
       {"a=A", "b=B", "c=C"}},
      {"killed in phase two: on to the new names",
       JournalPhase::onto,
       {{"b", "A"}, {".tb", "B"}, {".tc", "C"}},
       {"a=B", "b=A", "d=C"}},
      {"killed as phase two ended: nothing left to move",
       JournalPhase::onto,
       {{"b", "A"}, {"a", "B"}, {"d", "C"}},
       {"a=B", "b=A", "d=C"}},
      {"killed rolling a failure back: home",
       JournalPhase::back,
       {{".ta", "A"}, {"a", "B"}, {".tc", "C"}},
       {"a=A", "b=B", "c=C"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, content] : c.left) write(dir / name, content);
    leave_behind(entries, c.phase);
    auto r = recover();
    EXPECT_EQ(r.settled, 1u) << c.what;
    EXPECT_THAT(r.errors, IsEmpty()) << c.what;
    EXPECT_EQ(on_disk(), c.after) << c.what;
    EXPECT_THAT(journal_files(), IsEmpty()) << c.what;
  }
}

TEST_F(Journals, RecoveryLeavesRunningUnreachableAndBlockedJournalsAndDropsUnreadableOnes) {
  write(dir / ".ta", "A");
  const std::vector<JournalEntry> entries = {{at("a"), at(".ta"), at("b")}};

  {  // A relocation still running holds its journal's lock.
    auto running = batch::Journal::begin(journals, entries);
    ASSERT_TRUE(running);
    auto r = recover();
    EXPECT_EQ(r.settled, 0u);
    EXPECT_THAT(r.errors, IsEmpty());
    EXPECT_THAT(on_disk(), ElementsAre(".ta=A"));
    running->finish();
  }

  leave_behind(entries, JournalPhase::away);
  auto unreachable = recover(false);
  EXPECT_EQ(unreachable.settled, 0u);
  ASSERT_EQ(unreachable.errors.size(), 1u);
  EXPECT_THAT(unreachable.errors[0], HasSubstr("not reached at start-up"));
  EXPECT_THAT(on_disk(), ElementsAre(".ta=A"));

  // The starting name was taken meanwhile: the entry stays under its temporary name, the journal stays.
  write(dir / "a", "other");
  auto blocked = recover();
  EXPECT_EQ(blocked.settled, 0u);
  ASSERT_EQ(blocked.errors.size(), 1u);
  EXPECT_THAT(on_disk(), ElementsAre(".ta=A", "a=other"));
  fs::remove(dir / "a");
  EXPECT_EQ(recover().settled, 1u);
  EXPECT_THAT(on_disk(), ElementsAre("a=A"));

  // Cut off while written: dropped in the first phase (nothing moved yet), kept in a later one.
  write(journals / "1-1.away.json", "{\"moves\":[{\"fr");
  write(journals / "1-2.onto.json", "");
  auto cut = recover();
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_THAT(cut.errors[0], HasSubstr("1-2.onto.json: the journal cannot be read"));
  EXPECT_THAT(journal_files(), ElementsAre("1-2.onto.json"));
}

TEST_F(Journals, NamesWithAnyBytesSurviveTheJournal) {
  const std::string odd = std::string("n\xff\xfe-") + "\xf4\x8f\xbf\x80";  // invalid bytes, then U+10FFC0
  write(dir / ("." + odd), "X");
  leave_behind({{at(odd), at("." + odd), at("new")}}, JournalPhase::onto);
  EXPECT_EQ(recover().settled, 1u);
  EXPECT_THAT(on_disk(), ElementsAre("new=X"));
}
