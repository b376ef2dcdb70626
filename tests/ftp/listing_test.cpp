/*
 * Runs listing text straight through parse_listing, with no server involved, and compares what
 * comes back with the text or error expected. The last argument picks the form of the input: true
 * for MLSD facts, false for the Unix and DOS lines of LIST. shown() flattens a result into one
 * string, so a single comparison covers path, kind, size, time, hidden mark and the order of
 * entries. The fault tables put a good line in front of each bad one, which shows that one bad
 * line costs the whole listing and not just its own entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/listing.hpp"
#include "support/shown.hpp"

namespace tovrel::ftp {
namespace {

using tovrel::testing::names;

// The listing's entries, or "error: " and the message, as one line per entry: name, kind, size, time.
std::string shown(const Result<std::vector<vfs::FileMeta>>& r) {
  if (!r) return "error: " + r.error().message;
  std::string out;
  for (const auto& e : *r) {
    // The folder flag is tested before the link flag. The size is printed for folders too, so a
    // row ending in "dir 0" also checks that a size the server gave for a folder was dropped.
    out += e.path.str() + (e.is_dir ? " dir" : e.is_symlink ? " link" : " file") + " " + std::to_string(e.size);
    // Printed only when there is a time, so an expected row without "@" asserts that the entry has
    // none.
    if (e.modified) out += " @" + std::to_string(*e.modified);
    if (e.hidden) out += " hidden";
    out += "\n";
  }
  return out;
}

TEST(FtpListing, MlsdFactsGiveKindSizeAndTime) {
  struct Case {
    std::string text;
    std::string entries;
  };
  // Fractions of a second are cut to milliseconds, not rounded: .5 becomes 500 and .123999 becomes
  // 123. The row of cdir, pdir, "." and ".." expects nothing, even where ".." claims to be a file.
  // The large size is 2^64 - 1, the highest that 64 bits hold.
  const Case cases[] = {
      // 2024-01-02 03:04:05 UTC is 1704164645 seconds after the epoch; the inner space of the name stays.
      {"type=file;size=5;modify=20240102030405; my file.txt\r\n", "/d/my file.txt file 5 @1704164645000\n"},
      {"type=file;size=5;modify=20240102030405.5; f\r\n", "/d/f file 5 @1704164645500\n"},
      {"type=file;modify=20240102030405.123999; f\n", "/d/f file 0 @1704164645123\n"},
      // Fact names and the type are read in lower case; folders have no size.
      {"Type=DIR;Size=4096; Docs\r\n", "/d/Docs dir 0\n"},
      {"type=OS.unix=slink:/etc/target;size=11; ln\r\n", "/d/ln link 11\n"},
      {"type=os.unix=symlink; ln\r\n", "/d/ln link 0\n"},
      {"type=file;size=+7; plus\r\n", "/d/plus file 7\n"},
      // Later facts replace earlier ones; empty pieces and unknown facts are passed over.
      {"size=1;;type=file;size=2;perm=r;x.unique=9; two\r\n", "/d/two file 2\n"},
      {"type=cdir; /d\r\ntype=pdir; ..\r\ntype=dir; .\r\ntype=file; ..\r\n\r\n", ""},
      {"", ""},
      {"type=file;size=18446744073709551615; big\r\n", "/d/big file 18446744073709551615\n"},
      {"type=file; .hidden\r\n", "/d/.hidden file 0 hidden\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse_listing("/d", c.text, true)), c.entries) << c.text;
}

TEST(FtpListing, MlsdFaultsRefuseTheWholeListing) {
  // A size is digits after at most one plus sign, and 2^64 is already one too many. The refused
  // times have 13 digits, month 13, February 30, a point with no digits after it, and a trailing
  // Z. The bytes c2 85 are the UTF-8 form of the control character U+0085, so names are checked
  // beyond ASCII. In the last row the two entries differ in type, yet the equal name is enough to
  // refuse them.
  const std::pair<std::string, std::string> cases[] = {
      {"type=file;size=1;nospace", "FTP: malformed MLSD listing"},
      {"type=file;size; f", "FTP: malformed MLSD fact"},
      {"type=file;size=-1; f", "FTP: invalid file size"},
      {"type=file;size=+; f", "FTP: invalid file size"},
      {"type=file;size=; f", "FTP: invalid file size"},
      {"type=file;size=1k; f", "FTP: invalid file size"},
      {"type=file;size=18446744073709551616; f", "FTP: invalid file size"},
      {"type=file;modify=2024010203040; f", "FTP: invalid modification time"},
      {"type=file;modify=20241302030405; f", "FTP: invalid modification time"},
      {"type=file;modify=20240230030405; f", "FTP: invalid modification time"},
      {"type=file;modify=20240102030405.; f", "FTP: invalid modification time"},
      {"type=file;modify=20240102030405Z; f", "FTP: invalid modification time"},
      {"size=1; f", "FTP: MLSD entry is missing its type"},
      {"type=OS.unix=chr-1/3; null", "FTP: unsupported MLSD entry type"},
      {"type=file; a\\b", "FTP: invalid or duplicate name in directory listing"},
      {"type=file; a\x7f", "FTP: invalid or duplicate name in directory listing"},
      {"type=file; a\xc2\x85", "FTP: invalid or duplicate name in directory listing"},
      {"type=file; ", "FTP: invalid or duplicate name in directory listing"},
      {"type=file; x/y", "FTP: invalid or duplicate name in directory listing"},
      {"type=file; same\r\ntype=dir; same", "FTP: invalid or duplicate name in directory listing"},
  };
  // The good entry comes first, so a parser that returned what it had read before the fault would
  // fail here.
  for (const auto& [text, message] : cases)
    EXPECT_EQ(shown(parse_listing("/d", "type=file; fine\r\n" + text + "\r\n", true)), "error: " + message) << text;
}

TEST(FtpListing, UnixAndDosLinesOfRealServers) {
  // The lines mix both styles in one text, with a "total" line that gives no entry, a day with a
  // year or a clock time, and mode strings ending in "+" or ".". The link's name ends at the first
  // arrow: "x -> y -> z" is x.
  const std::string text =
      "total 24\r\n"
      "drwxr-xr-x    2 0        0            4096 Dec 16 02:58 sub\r\n"
      "-rw-r--r--    1 ftp      ftp             6 Jan  3  2021 b file.txt\r\n"
      "lrwxrwxrwx    1 0        0               5 Dec 16 02:58 x -> y -> z\r\n"
      "-rw-r--r--+   1 owner    group      123456 Mar 10 11:22 .profile\r\n"
      "drwxrwsrwt.   3 u        g             512 Feb 29  2024 Upper\r\n"
      "12-25-23  11:05PM                 2048 report.pdf\r\n"
      "01/02/2024  09:15am       <dir>          Program Files\r\n"
      "-rw-------    1 1000     1000            0 Jun  1 09:00 ünïcödé ✓\n";
  // The folder path is normalized before it is joined, so /a/../d/ gives /d. No row has an "@":
  // entries read from these lines carry no time, although the text shows one.
  EXPECT_EQ(shown(parse_listing("/a/../d/", text, false)),
            "/d/Program Files dir 0\n/d/sub dir 0\n/d/Upper dir 0\n/d/.profile file 123456 hidden\n"
            "/d/b file.txt file 6\n/d/report.pdf file 2048\n/d/x link 5\n/d/ünïcödé ✓ file 0\n");
  // Entries of the root folder are joined without a second slash.
  EXPECT_EQ(shown(parse_listing("/", "-rw-r--r-- 1 a b 1 Jan 1 2020 f\n", false)), "/f file 1\n");
}

TEST(FtpListing, ListFaultsRefuseTheWholeListing) {
  // A link without an arrow cannot be split into name and target, so it is refused rather than
  // listed under a guess. The last row is well formed by itself and fails only because the loop
  // below puts another "fine" before it.
  const std::pair<std::string, std::string> cases[] = {
      {"lrwxrwxrwx 1 0 0 5 Dec 16 02:58 lonely", "FTP: ambiguous symbolic link listing"},
      {"prw-r--r-- 1 0 0 0 Dec 16 02:58 fifo", "FTP: unsupported special file in LIST output"},
      {"crw-rw-rw- 1 0 0 0 Dec 16 02:58 null", "FTP: unsupported special file in LIST output"},
      {"srwxrwxrwx 1 0 0 0 Dec 16 02:58 sock", "FTP: unsupported special file in LIST output"},
      {"-rw-r--r-- 1 0 0 99999999999999999999 Dec 16 02:58 huge", "FTP: invalid file size"},
      {"+FACTS hello", "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"},
      {"-rw-r--r-- 1 0 0 5 2024-01-02 03:04 iso",
       "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"},
      {"12-25-23  11:05PM  2048", "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"},
      {"-rw-r--r-- 1 0 0 5 Dec 16 02:58 a\\b", "FTP: invalid or duplicate name in directory listing"},
      {"-rw-r--r-- 1 0 0 5 Dec 16 02:58 fine", "FTP: invalid or duplicate name in directory listing"},
  };
  for (const auto& [line, message] : cases)
    EXPECT_EQ(shown(parse_listing("/d", "-rw-r--r-- 1 0 0 1 Dec 16 02:58 fine\r\n" + line + "\r\n", false)),
              "error: " + message)
        << line;
}

TEST(FtpListing, FolderPathIsCheckedFirst) {
  // Empty text is a valid, empty listing, so the error can only come from the relative folder
  // path.
  EXPECT_EQ(shown(parse_listing("d", "", true)),
            "error: FTP: enter an absolute slash-separated path without control characters");
  // Folders come first, then names without regard to case, then the exact name.
  const auto listed = parse_listing("/", "type=file; b\ntype=file; B\ntype=file; a\ntype=dir; z\n", true);
  ASSERT_TRUE(listed);
  // B comes before b because they tie without regard to case and the exact comparison then puts
  // 0x42 before 0x62.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"z", "a", "B", "b"}));
  // The unique fact stands for the entry's identity: equal facts, equal identities.
  const auto unique = parse_listing("/", "type=file;unique=801U1; a\ntype=file;unique=801U2; b\n", true);
  ASSERT_TRUE(unique);
  // Both identities must be present before they are dereferenced below.
  ASSERT_TRUE((*unique)[0].identity && (*unique)[1].identity);
  EXPECT_NE(*(*unique)[0].identity, *(*unique)[1].identity);
  // The name differs and the text is parsed in a separate call, so the identity depends on neither
  // the name nor the run.
  EXPECT_EQ(parse_listing("/", "type=file;unique=801U1; c\n", true)->front().identity, (*unique)[0].identity);
}

}  // namespace
}  // namespace tovrel::ftp
