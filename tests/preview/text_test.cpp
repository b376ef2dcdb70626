// Text preview and saving through the dispatcher, on real files.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/sha256.hpp"
#include "local/local_fs.hpp"
#include "preview/files.hpp"
#include "support/headless.hpp"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces whatever the file held. The temporary stream closes
// at the end of the statement, so the bytes are written out before the next call reads the file.
// Binary mode keeps line ends and NUL bytes as given.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Compared as a whole with the answer to a stale save, so a change of the dispatcher's wording has
// to be made here as well.
const char* kChanged = "This file changed since it was opened. Discard your edits to see the new version.";

// Drives the preview and save commands as a client would: a test writes a file with put(), takes
// the revision token from preview() and hands it back through save(). A save goes through only
// while that token still fits the file, so tests that save a second time must decide whether they
// want the old token or a fresh one.
class TextPreview : public HeadlessTest {
 protected:
  // The window's model exists, as it does once the page has started: a save refreshes the tabs.
  void SetUp() override {
    HeadlessTest::SetUp();
    ok("init_state");
  }
  Json preview(const fs::path& p) { return ok("preview_text", {{"path", local_uri(p)}, {"opId", "preview-1"}}); }
  // Sends the same arguments as preview(), so a refusal can only come from the file itself.
  std::string preview_failure(const fs::path& p) {
    return failure("preview_text", {{"path", local_uri(p)}, {"opId", "preview-1"}});
  }
  // Uses call() rather than ok(), because some tests expect a refusal: the returned value holds
  // "revision" after a save and "message" after a refusal, and the caller checks which.
  Json save(const fs::path& p, const std::string& text, const Json& revision) {
    return call("save_text", {{"path", local_uri(p)}, {"text", text}, {"revision", revision}}).value;
  }
};

TEST_F(TextPreview, DecodesTheFirstBytesAndOffersARevisionOnlyForExactText) {
  struct Case {
    std::string name, bytes, text;
    bool truncated, revision;
  };
  // 262144 bytes is the preview limit. A file of just that size is shown whole and can be saved;
  // one byte more sets truncated and takes the revision away, since saving the shown part would
  // lose the rest.
  const std::string big(262144, 'a');
  // Strings with a NUL inside need their length given, or they would end at the NUL. The UTF-16
  // literal is split after \xFE because the letter A is a hex digit and would be read as part of
  // the escape.
  const std::vector<Case> cases = {
      {"empty", "", "", false, true},
      {"exact-limit", big, big, false, true},
      {"over-limit", big + "b", big, true, false},
      {"utf16le",
       std::string("\xFF\xFE"
                   "A\0",
                   4),
       "A", false, true},
      {"utf16be", std::string("\xFE\xFF\0A", 4), "A", false, true},
      {"bom", "\xEF\xBB\xBFhi", "hi", false, true},
      {"invalid-utf8", "a\xFFz", "a\xEF\xBF\xBDz", false, false},
      {"crlf", "a\r\nb\n", "a\r\nb\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(folder / c.name, c.bytes);
    Json answer = preview(folder / c.name);
    // The revision key is there even when its value is null.
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"text", "truncated", "revision"}));
    EXPECT_EQ(answer["text"], c.text);
    EXPECT_EQ(answer["truncated"], c.truncated);
    // The token is the hash of the bytes on disk, not of the decoded text: for "bom" it covers the
    // three mark bytes that the text leaves out. The invalid UTF-8 case gets none, as its
    // replacement character could not be turned back into the byte FF.
    if (c.revision)
      EXPECT_EQ(answer["revision"], core::sha256_hex(c.bytes));
    else
      EXPECT_TRUE(answer["revision"].is_null());
  }
  // A truncated UTF-16 file loses a high surrogate cut at the limit.
  std::string utf16 = "\xFF\xFE";
  while (utf16.size() < 262142) utf16 += std::string("x\0", 2);
  // The text so far is 262142 bytes: the mark and 131070 times "x". The limit at 262144 therefore
  // falls after 3D D8, with 00 DE beyond it.
  utf16 += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600 split at the limit
  put(folder / "cut16", utf16);
  Json cut = preview(folder / "cut16");
  EXPECT_TRUE(cut["truncated"]);
  // A replacement character in place of the lost half would end in the byte BF, not in "x".
  EXPECT_EQ(std::string(cut["text"]).back(), 'x');

  // Three bytes: the mark and half of a code unit.
  put(folder / "odd16",
      "\xFF\xFE"
      "A");
  EXPECT_EQ(preview_failure(folder / "odd16"), "Text contains an incomplete UTF-16 character");
  put(folder / "nul", std::string("a\0b", 3));
  EXPECT_EQ(preview_failure(folder / "nul"), "Binary content cannot be shown as text");
  EXPECT_EQ(preview_failure(folder), "Choose a file to preview");
}

TEST_F(TextPreview, SavesInTheFilesEncodingAndModeAndRefusesStaleRevisions) {
  struct Case {
    std::string name, bytes, edited, stored;
  };
  // In mixed.txt one CRLF beside two plain LF is enough for the saved text to use CRLF throughout,
  // so the majority does not decide. In lf.txt the edit's CRLF becomes LF. In u16.txt the UTF-8
  // bytes C3 A9 are stored as E9 00 after the kept mark.
  const std::vector<Case> cases = {
      {"bom.txt", "\xEF\xBB\xBFhi\n", "ho\n", "\xEF\xBB\xBFho\n"},
      {"mixed.txt", "a\r\nb\nc\n", "x\ny\r\n", "x\r\ny\r\n"},
      {"lf.txt", "a\nb\n", "x\r\ny\n", "x\ny\n"},
      {"u16.txt",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       "\xC3\xA9", std::string("\xFF\xFE\xE9\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = folder / c.name;
    put(p, c.bytes);
    ::chmod(p.c_str(), 04751);
    Json revision = preview(p)["revision"];
    Json answer = save(p, c.edited, revision);
    ASSERT_TRUE(answer.contains("revision")) << answer.dump();
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"outcome", "revision"}));
    EXPECT_EQ(slurp(p), c.stored);
    EXPECT_EQ(answer["revision"], core::sha256_hex(c.stored));
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The permission bits come back; the set-user-id bit does not ride along onto a rewritten file.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // The old token is stale now.
    EXPECT_EQ(save(p, "other", revision)["message"], kChanged);
    // The refused save must not have touched the file.
    EXPECT_EQ(slurp(p), c.stored);
  }
  // Neither the finished nor the refused saves may leave a staging file behind.
  EXPECT_EQ(std::string(capture("find " + testing::quoted(folder.string()) + " -name '*.tovrel-save'")), "");
}

TEST_F(TextPreview, SavingThroughALinkReplacesTheTargetAndNoticesARetargetedLink) {
  put(folder / "real.txt", "one\n");
  put(folder / "other.txt", "one\n");
  fs::create_symlink(folder / "real.txt", folder / "link.txt");
  Json first = preview(folder / "link.txt");
  EXPECT_EQ(first["text"], "one\n");
  ASSERT_TRUE(first["revision"].is_string());
  // The prefix sets a link's token apart from the bare hash a plain file gets.
  EXPECT_TRUE(std::string(first["revision"]).starts_with("link:"));
  Json saved = save(folder / "link.txt", "two\n", first["revision"]);
  ASSERT_TRUE(saved.contains("outcome")) << saved.dump();
  // Renaming the new file onto the link's own path would have turned the link into a plain file.
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(slurp(folder / "real.txt"), "two\n");
  // The link is pointed at another file with the same bytes: the token no longer fits.
  Json again = preview(folder / "link.txt");
  // The old link has to go first, since create_symlink fails on a name that exists.
  fs::remove(folder / "link.txt");
  fs::create_symlink(folder / "other.txt", folder / "link.txt");
  put(folder / "other.txt", "two\n");
  EXPECT_EQ(save(folder / "link.txt", "three\n", again["revision"])["message"], kChanged);
  EXPECT_EQ(slurp(folder / "other.txt"), "two\n");
  // A link to a folder is no file to preview.
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "dir", folder / "dirlink");
  EXPECT_EQ(preview_failure(folder / "dirlink"), "Choose a file to preview");
}

TEST_F(TextPreview, StagesBesideAnOccupiedStagingNameAndKeepsTheOwner) {
  fs::path p = folder / "notes.txt";
  put(p, "a\n");
  put(folder / ".notes.txt.tovrel-save", "someone else's");
  // Giving a file away needs root, so the test stops here for an ordinary user.
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  Json revision = preview(p)["revision"];
  ASSERT_TRUE(save(p, "b\n", revision).contains("revision"));
  EXPECT_EQ(slurp(p), "b\n");
  EXPECT_EQ(slurp(folder / ".notes.txt.tovrel-save"), "someone else's");
  // The fallback staging name must be gone after the save as well.
  EXPECT_FALSE(fs::exists(folder / ".notes (copy).txt.tovrel-save"));
  // The replaced file's owner stays (the tests run as root, which may give it).
  EXPECT_EQ(capture("stat -c %u:%g " + testing::quoted(p.string())), "65534:65534\n");
}

TEST(PrivateWriter, CreatesTheStagingFileReadableByItsOwnerAlone) {
  auto dir = fs::temp_directory_path() / ("private-writer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::umask(022);
  auto local = std::make_shared<local::LocalFS>();
  auto writer = local->get_private_writer((dir / "staged").string(), {});
  ASSERT_TRUE(writer.has_value());
  // Checked while the writer is still open and before anything is written: an ordinary 0666 create
  // under this umask would give 0644, so there must be no moment with wider access.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "staged").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (void)(*writer)->shutdown({});
  fs::remove_all(dir);
}

TEST(ReplaceFile, ReplacesALinkPutInTheFilesPlaceInsteadOfWritingThroughIt) {
  auto dir = fs::temp_directory_path() / ("replace-file-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  put(dir / "elsewhere.txt", "keep me");
  fs::create_symlink(dir / "elsewhere.txt", dir / "notes.txt");
  put(dir / ".notes.txt.tovrel-save", "saved");
  auto local = std::make_shared<local::LocalFS>();
  // Writing through the link would have changed elsewhere.txt; replacing the name leaves it alone
  // and removes only the link.
  ASSERT_TRUE(
      local->replace_file((dir / ".notes.txt.tovrel-save").string(), (dir / "notes.txt").string(), {}).has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "notes.txt"));
  EXPECT_EQ(slurp(dir / "notes.txt"), "saved");
  EXPECT_EQ(slurp(dir / "elsewhere.txt"), "keep me");
  fs::remove_all(dir);
}

TEST_F(TextPreview, AKilledSaveLeavesTheOldFileWhole) {
  // A process saving the same 200 KiB text over and over (its token stays valid) is killed at random
  // moments; the file is always the whole text, never a part.
  fs::path p = folder / "big.txt";
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  put(p, text);
  // The token is a hash of the content, and each save stores the same content, so this one token
  // serves all 400 saves.
  Json revision = preview(p)["revision"];
  Json script = Json::array();
  for (int i = 0; i < 400; ++i)
    script.push_back(
        {{"command", "save_text"}, {"args", {{"path", local_uri(p)}, {"text", text}, {"revision", revision}}}});
  put(work / "script.json", script.dump());
  // The kills come about 80, 127, 174, 221 and 268 ms after the fork, to hit different points of
  // the run.
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      ::execl((std::string(TOVREL_BUILD_DIR) + "/tests/tools/invoke").c_str(), "invoke", "--config",
              (work / "config").c_str(), (work / "script.json").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(80000 + round * 47000));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(slurp(p), text) << "round " << round;
  }
}

}  // namespace
}  // namespace tovrel::testing
