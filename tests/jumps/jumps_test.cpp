#include "jumps/jumps.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/pending.hpp"
#include "support/hostile_files.hpp"

using namespace tovrel;
using namespace tovrel::jumps;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The legacy binary form: version, count, then (length, path, rank, last visit) records.
class Legacy {
 public:
  explicit Legacy(std::uint32_t version, std::uint64_t count) {
    u32(version);
    u64(count);
  }
  Legacy& record(const std::string& path, double rank, std::uint64_t last) {
    u64(path.size());
    bytes_ += path;
    std::uint64_t bits;
    std::memcpy(&bits, &rank, sizeof bits);
    u64(bits);
    u64(last);
    return *this;
  }
  Legacy& raw(const std::string& b) {
    bytes_ += b;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  std::string bytes_;
};

class JumpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "jumps-test-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "jumps.json";
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
  fs::path dir;
  fs::path file;
};

}  // namespace

TEST_F(JumpsTest, TheFirstUseWritesAnEmptyList) {
  auto list = load(file);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(slurp(file), "[]\n");
}

TEST_F(JumpsTest, TheLegacyListIsImportedOnce) {
  put(dir / "db.zo", Legacy(3, 2).record("/srv/data", 3.5, 100).record("ssh://h/x", 1.0, 200).raw("tail").bytes());
  auto list = load(file);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (List{{"local:///srv/data", 3.5, 100}, {"ssh://h/x", 1.0, 200}}));
  EXPECT_EQ(slurp(file),
            "[\n  {\n    \"path\": \"local:///srv/data\",\n    \"rank\": 3.5,\n    \"last_accessed\": 100\n  },\n"
            "  {\n    \"path\": \"ssh://h/x\",\n    \"rank\": 1.0,\n    \"last_accessed\": 200\n  }\n]\n");
  // Once jumps.json exists the legacy file is never read again.
  put(dir / "db.zo", "garbage");
  EXPECT_EQ(load(file)->size(), 2u);
  EXPECT_TRUE(fs::exists(dir / "db.zo"));
}

TEST_F(JumpsTest, ABrokenLegacyListIsRefusedAndNothingIsWritten) {
  const std::string valid_path = "/a";
  const std::string cases[] = {
      Legacy(2, 0).bytes(),
      Legacy(3, 0).bytes().substr(0, 11),
      Legacy(3, 3).record("/a", 1, 1).record("/b", 1, 1).bytes(),
      Legacy(3, 1).record("/\xff", 1, 1).bytes(),
      Legacy(3, 1).record(valid_path, 1, 1).bytes().substr(0, 12 + 8 + 2 + 15),
  };
  for (const auto& bytes : cases) {
    put(dir / "db.zo", bytes);
    auto list = load(file);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "invalid legacy jump list " + (dir / "db.zo").string());
    EXPECT_FALSE(fs::exists(file));
  }
  // A count of zero is an empty list.
  put(dir / "db.zo", Legacy(3, 0).bytes());
  EXPECT_TRUE(load(file)->empty());
}

TEST_F(JumpsTest, ReadingTheFile) {
  struct Case {
    std::string text;
    bool ok;
    std::string message;  // the end of the error
  };
  const Case cases[] = {
      {R"([{"path": "/a", "rank": 2, "last_accessed": 5, "extra": true}])", true, ""},
      {R"([["/a", 1.5, 5]])", true, ""},
      {R"([["/a", 1.5]])", false, "invalid length 2, expected struct Entry with 3 elements"},
      {R"({"path": "/a"})", false, "invalid type: map, expected a sequence"},
      {R"([{"path": "/a", "rank": 1.0, "last_accessed": 1.5}])", false,
       "invalid type: floating point `1.5`, expected u64"},
      {R"([{"path": "/a", "rank": 1.0, "last_accessed": -1}])", false, "invalid value: integer `-1`, expected u64"},
      {R"([{"path": "/a", "rank": 1.0}])", false, "missing field `last_accessed`"},
      {R"([{"path": "/a", "path": "/b", "rank": 1.0, "last_accessed": 1}])", false, "duplicate field `path`"},
  };
  put(dir / "db.zo", Legacy(3, 1).record("/legacy", 1, 1).bytes());
  for (const auto& c : cases) {
    put(file, c.text);
    auto list = load(file);
    ASSERT_EQ(list.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(list->size(), 1u);
      EXPECT_EQ((*list)[0].path, "/a");  // read as stored, not normalized again
    } else {
      EXPECT_TRUE(list.error().message.starts_with(file.string() + ": ")) << list.error().message;
      EXPECT_TRUE(list.error().message.ends_with(c.message)) << list.error().message;
    }
  }
  auto unreadable = load(dir);  // a folder cannot be read as the file
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("cannot read " + dir.string() + ": "))
      << unreadable.error().message;
}

TEST_F(JumpsTest, VisitsRaiseRanksAndAgeTheList) {
  Jumps jumps(file);
  ASSERT_TRUE(jumps.add("local:///a"));
  ASSERT_TRUE(jumps.add("local:///b"));
  ASSERT_TRUE(jumps.add("local:///a"));
  auto list = load(file);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, "local:///a");
  EXPECT_EQ((*list)[0].rank, 2.0);
  EXPECT_GT((*list)[0].last_accessed, 1600000000u);

  // Exactly 10000 after the visit: no aging, even below 1.
  put(file,
      R"([{"path": "/big", "rank": 9998.5, "last_accessed": 1}, {"path": "/small", "rank": 0.5, "last_accessed": 1}])");
  Jumps at_limit(file);
  ASSERT_TRUE(at_limit.add("/new"));
  list = load(file);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].rank, 0.5);

  // 10001: every rank scaled by 9000/10001, and those below 1 go.
  put(file,
      R"([{"path": "/big", "rank": 9999.0, "last_accessed": 1}, {"path": "/one", "rank": 1.0, "last_accessed": 1}])");
  Jumps over(file);
  ASSERT_TRUE(over.add("/big"));
  list = load(file);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_DOUBLE_EQ((*list)[0].rank, 10000.0 * 9000.0 / 10001.0);
}

// Counts the writes into a folder that holds only the jump list: each atomic write renames its own
// temporary file onto the list (the renames onto the list's name are merged when they follow each
// other; those from the temporaries are not).
class Writes {
 public:
  explicit Writes(const fs::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM);
  }
  ~Writes() { ::close(fd_); }
  // The writes since the last call.
  int count() {
    int n = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;
           at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
};

TEST_F(JumpsTest, AFirstVisitWritesTheFileOnceAndVisitsThatWaitAreWrittenTogether) {
  Writes writes(dir);
  Jumps jumps(file);
  ASSERT_TRUE(jumps.add("local:///a"));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(load(file)->size(), 1u);
  // The legacy list is imported with the first change, in the same write.
  fs::remove(file);
  put(dir / "db.zo", Legacy(3, 1).record("/old", 2.0, 100).bytes());
  ASSERT_TRUE(jumps.add("local:///a"));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(*load(file), (List{{"local:///old", 2.0, 100}, {"local:///a", 1.0, load(file)->at(1).last_accessed}}));

  // Another window holds the list: visits recorded meanwhile wait, and are then written in one write.
  int other = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto store = std::make_shared<Jumps>(file);
  record_visit_soon(store, router::Location("/b"));
  record_visit_soon(store, router::Location("/c"));
  record_visit_soon(store, router::Location("/b"));
  EXPECT_EQ(core::drain_pending(std::chrono::milliseconds(0)), 1u);  // one write waits, for all three
  ::close(other);
  ASSERT_EQ(core::drain_pending(core::kPendingLimit), 0u);
  EXPECT_EQ(writes.count(), 1);
  auto list = load(file);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].path, "local:///b");
  EXPECT_EQ((*list)[2].rank, 2.0);
  EXPECT_EQ((*list)[3].path, "local:///c");
  EXPECT_EQ((*list)[3].rank, 1.0);
}

TEST_F(JumpsTest, RemoveAndClear) {
  put(file, R"([{"path": "local:///a", "rank": 1, "last_accessed": 1}, {"path": "/x", "rank": 1, "last_accessed": 1},
               {"path": "local:///a", "rank": 1, "last_accessed": 2}])");
  Jumps jumps(file);
  // Not in the list (in another form, too): nothing is written.
  ASSERT_TRUE(jumps.remove("/a"));
  EXPECT_EQ(slurp(file).find("\n  {"), std::string::npos);  // still the hand-written text
  ASSERT_TRUE(jumps.remove("local:///a"));
  EXPECT_EQ(*load(file), (List{{"/x", 1.0, 1}}));
  ASSERT_TRUE(jumps.clear());
  EXPECT_EQ(slurp(file), "[]\n");
  ASSERT_TRUE(jumps.clear());
  EXPECT_EQ(slurp(file), "[]\n");
}

// Runs as an unprivileged user (root writes into read-only folders): a save that fails leaves the list
// in memory as the file, and the next visit starts from there.
TEST_F(JumpsTest, AFailedWriteKeepsTheListInMemoryAsTheFile) {
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(10);
    Jumps jumps(file);
    if (!jumps.add("/kept")) ::_exit(11);
    ::chmod(dir.c_str(), 0500);
    auto r = jumps.add("/lost");
    if (r || !r.error().message.starts_with("cannot save ")) ::_exit(12);
    ::chmod(dir.c_str(), 0700);
    if (!jumps.add("/again")) ::_exit(13);
    auto list = load(file);
    if (!list || list->size() != 2 || (*list)[1].path != "/again" || (*list)[0].rank != 1.0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(JumpsTest, TheHomeFolderIsNeverRecorded) {
  const char* saved = std::getenv("HOME");
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/home/u", 1);
  Jumps jumps(file);
  record_visit(jumps, router::Location("/home/u"));
  record_visit(jumps, router::Location("local:///home/u"));
  EXPECT_FALSE(fs::exists(file));  // nothing was loaded or written
  record_visit(jumps, router::Location("/home/u/docs"));
  record_visit(jumps, router::Location("ssh://backup/var/log"));
  auto list = load(file);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, "local:///home/u/docs");
  EXPECT_EQ((*list)[1].path, "ssh://backup/var/log");
  if (saved)
    ::setenv("HOME", old.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// A jump list that is a FIFO, a device or past the list's limit is refused at once, without waiting for
// a writer or reading on, and stays as it is.
TEST_F(JumpsTest, AListThatIsNoPlainFileOrTooLargeIsRefusedWithoutWaiting) {
  for (const auto& c : tovrel::testing::hostile_files((std::uintmax_t{64} << 20) + 1, "larger than 65536 KiB")) {
    SCOPED_TRACE(c.name);
    c.make(file);
    auto list = tovrel::testing::answer_of(file, [&] { return load(file); });
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "cannot read " + file.string() + ": " + c.reason);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)) && fs::file_size(file) < 1024)
        << "the list was replaced";
    fs::remove(file);
  }
}
