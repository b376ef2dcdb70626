// Transfers and changes of the FTP back end against scripted peers: STOU receipts, stamps, downloads
// whose final reply fails, uploads that stop before a byte is sent, and the refusals that need no server.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "fake_connector.hpp"
#include "ftp/ftp_fs.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"
#include "vfs/progress.hpp"

namespace tovrel::ftp::transfers_test {
namespace {

using scripted::Exchange;
using scripted::FakeConnector;
using scripted::Script;
using tovrel::testing::error_of;
using tovrel::testing::show;

auth::Credentials user() { return auth::Credentials{{"ftp:0", "ftp.example.org", 21, "u", "plain", ""}, "pw"}; }

// One operation's control connection: sign in, enter the login directory /home/u, then `more`.
Script signed_in(std::vector<Exchange> more) {
  std::vector<Exchange> all{{"USER u", "230 In\r\n"},
                            {"TYPE I", "200 ok\r\n"},
                            {"OPTS UTF8 ON", "200 ok\r\n"},
                            {"CWD /home/u", "250 ok\r\n"},
                            {"PWD", "257 \"/home/u\"\r\n"}};
  for (auto& e : more) all.push_back(std::move(e));
  return Script{"220 Hi\r\n", std::move(all)};
}

// A listing of the server folder `server_path` (MLSD), whose data peer sends `entries`.
std::vector<Script> listed(const std::string& server_path, const std::string& entries) {
  return {
      signed_in(
          {{"CWD " + server_path, "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n226 Done\r\n"}}),
      FakeConnector::data(entries)};
}

std::shared_ptr<FakeConnector> peers(std::vector<std::vector<Script>> groups) {
  std::vector<Script> all;
  for (auto& g : groups)
    for (auto& s : g) all.push_back(std::move(s));
  return std::make_shared<FakeConnector>(std::move(all), scripted::address("192.0.2.7", 21));
}

std::string bytes_text(std::span<const std::byte> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(FtpReceipts, NameTheUploadedFile) {
  const std::string wanted = "/srv/in/a.txt";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"150 FILE: a.txt"}, "/srv/in/a.txt"},
      {{"150 file: \"a.txt\" "}, "/srv/in/a.txt"},
      {{"125-Opening", "125 FiLe:  /srv/in/./a.txt"}, "/srv/in/a.txt"},
      {{"150 FILE: /srv/in/a.txt.1"}, "/srv/in/a.txt.1"},
      {{"150 FILE: other name"}, "/srv/in/other name"},
      {{"150 FILE: first", "150 FILE: second"}, "/srv/in/first"},
      {{"150 Opening BINARY mode data connection"},
       "error: FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder before "
       "retrying"},
      {{"150 FILE: \"\""}, "error: FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE:   "}, "error: FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE: a\x7f"}, "error: FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE: a\xc2\x85z"}, "error: FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE: .."}, "error: invalid name: \"..\""},
  };
  for (const auto& [lines, expected] : cases) EXPECT_EQ(show(unique_path(lines, wanted)), expected) << lines.back();
  EXPECT_EQ(show(unique_path({"150 FILE: a.txt"}, "a.txt")), "error: FTP: invalid upload path");
}

TEST(FtpStamps, AreCompactJsonArrays) {
  vfs::FileMeta file;
  file.size = 10;
  EXPECT_EQ(stamp(file), "[false,false,10,null,null]");
  vfs::FileMeta folder;
  folder.is_dir = true;
  folder.modified = -1500;
  folder.identity = vfs::Identity{1, 2};
  EXPECT_EQ(stamp(folder), "[true,false,0,-1500,\"1:2\"]");
  vfs::FileMeta link;
  link.is_symlink = true;
  link.size = 7;
  link.modified = 1700000000000;
  EXPECT_EQ(stamp(link), "[false,true,7,1700000000000,null]");
}

TEST(FtpScripted, RefusalsThatNeedNoServer) {
  auto connector = peers({});
  FtpFS ftp(user(), "/home/u", connector, {});
  const std::string root = "FTP: the connection root cannot be changed or deleted";
  EXPECT_EQ(ftp.get_writer("/", {}).error().message, root);
  EXPECT_EQ(error_of(ftp.delete_item("/", true, {})), root);
  EXPECT_EQ(error_of(ftp.create_dir("/x/..", {})), root);
  EXPECT_EQ(error_of(ftp.create_file("/new", std::string("/template"), {})), "FTP: this operation is not supported");
  EXPECT_EQ(error_of(ftp.copy_file("/a", "/a/b", vfs::Progress::make(), {})),
            "FTP: cannot copy an entry inside itself");
  EXPECT_EQ(error_of(ftp.copy_file("/a", "/a", vfs::Progress::make(), {})), "FTP: cannot copy an entry inside itself");
  EXPECT_EQ(error_of(ftp.move_item("/a", "/a/b/c", vfs::Progress::make(), {})),
            "FTP: cannot move an entry inside itself");
  EXPECT_EQ(error_of(ftp.cleanup_created("/out/x", {})),
            "FTP: automatic rollback cannot conditionally delete /out/x; refresh and inspect this copy\u2019s outputs");
  EXPECT_EQ(error_of(ftp.rename("/a", "/b", {})),
            "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support");
  // A writer dropped before its shutdown uploads nothing: no connection is made.
  { auto dropped = ftp.get_writer("/new.txt", {}); }
  EXPECT_TRUE(connector->calls().empty());
  EXPECT_TRUE(ftp.live());
}

TEST(FtpScripted, AFailedFinalReplyEndsTheDownloadAfterItsBytes) {
  auto connector =
      peers({{signed_in({{"EPSV", "229 (|||6446|)\r\n"},
                         {"RETR /home/u/a.bin", "150 Opening\r\n426 Failure writing network stream.\r\n"}}),
              FakeConnector::data(std::string(100000, 'z'))}});
  FtpFS ftp(user(), "/home/u", connector, {});
  auto reader = ftp.get_reader("/a.bin", {});
  ASSERT_TRUE(reader) << reader.error().message;
  std::string got;
  std::vector<std::byte> buffer(30000);
  Result<std::size_t> n = 0;
  while ((n = (*reader)->read(buffer, {})) && *n > 0) got += bytes_text(std::span(buffer).first(*n));
  EXPECT_EQ(got, std::string(100000, 'z'));  // every byte received comes before the failure
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "FTP: finish transfer: connection failed (426)");
  EXPECT_EQ(*(*reader)->read(buffer, {}), 0u);
  EXPECT_FALSE(ftp.live());
  EXPECT_EQ(connector->faults(), "");
}

// The check of the file that follows a transfer (its entry in a listing of its folder) finds its own
// control connection signed in while the bytes streamed, and uses it.
TEST(FtpScripted, TheCheckAfterADownloadTakesTheConnectionSignedInMeanwhile) {
  auto connector =
      peers({{signed_in({{"EPSV", "229 (|||6446|)\r\n"}, {"RETR /home/u/a.bin", "150 Opening\r\n226 Done\r\n"}}),
              FakeConnector::data(std::string(100000, 'z'))},
             listed("/home/u", "type=file;size=100000;modify=20240102030405; a.bin\r\n")});
  FtpFS ftp(user(), "/home/u", connector, {});
  auto reader = ftp.get_reader("/a.bin", {});
  ASSERT_TRUE(reader) << reader.error().message;
  auto signed_in_twice = [&] {
    const auto lines = connector->lines();
    return std::count(lines.begin(), lines.end(), std::string("PWD\r\n")) == 2;
  };
  // Before a byte was read, the next connection is made and signed in.
  ASSERT_TRUE(tovrel::testing::eventually(signed_in_twice));
  EXPECT_EQ(connector->peers_left(), 1u);
  std::vector<std::byte> buffer(30000);
  std::size_t got = 0;
  Result<std::size_t> n = 0;
  while ((n = (*reader)->read(buffer, {})) && *n > 0) got += *n;
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(got, 100000u);
  auto entry = ftp.meta("/a.bin", {});
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->size, 100000u);
  EXPECT_EQ(connector->peers_left(), 0u);
  EXPECT_EQ(connector->faults(), "");
  EXPECT_TRUE(ftp.live());
}

TEST(FtpScripted, AMissingFileFailsBeforeAStreamIsReturned) {
  auto connector = peers({{signed_in({{"EPSV", "229 (|||6446|)\r\n"}, {"RETR /home/u/gone", "550 No such file\r\n"}}),
                           FakeConnector::data("")}});
  FtpFS ftp(user(), "/home/u", connector, {});
  EXPECT_EQ(ftp.get_reader("/gone", {}).error().message,
            "FTP: RETR: not found, permission denied or name unavailable (550)");
  EXPECT_TRUE(ftp.live());
}

// Uploads "abc\n" to /in/new.txt with a server that answers STOU with `receipt`; a data peer that got a
// line would record it as a fault. The upload signs in while the file is spooled and lists the folder
// and announces the file on that one connection; `refused` puts a server that turns the first sign-in
// away in front of it, so that the upload has to sign in again.
struct Uploaded {
  std::string outcome;
  std::string faults;
  std::vector<std::string> lines;
  bool live = false;
};
Uploaded upload_with(const std::string& receipt, bool sent, bool refused = false) {
  std::vector<Script> scripts;
  if (refused) scripts.push_back(Script{"421 Too many users\r\n", {}});
  scripts.push_back(signed_in({{"CWD /home/u/in", "250 ok\r\n"},
                               {"EPSV", "229 (|||6446|)\r\n"},
                               {"MLSD", "150 Here\r\n226 Done\r\n"},
                               {"EPSV", "229 (|||6447|)\r\n"},
                               {"STOU /home/u/in/new.txt", receipt + (sent ? "226 Done\r\n" : "")}}));
  scripts.push_back(FakeConnector::data("type=file;size=1; other.txt\r\n"));
  scripts.push_back(FakeConnector::data(""));
  auto connector = peers({scripts});
  FtpFS ftp(user(), "/home/u", connector, {});
  auto writer = ftp.get_writer("/in/new.txt", {});
  EXPECT_TRUE(writer);
  const std::string content = "abc\n";
  EXPECT_TRUE((*writer)->write(std::as_bytes(std::span(content)), {}));
  Uploaded out{error_of((*writer)->shutdown({})), connector->faults(), connector->lines()};
  out.live = ftp.live();
  EXPECT_EQ(connector->peers_left(), 0u);
  return out;
}

TEST(FtpScripted, UploadsOnlyUnderTheExactName) {
  const auto accepted = upload_with("150 file: \"new.txt\"\r\n", true);
  EXPECT_EQ(accepted.outcome, "ok");
  EXPECT_EQ(accepted.faults, "unexpected: abc\n");  // the bytes reached the data connection
  for (const auto& line : accepted.lines) EXPECT_FALSE(line.starts_with("STOR")) << line;

  const auto other = upload_with("150 FILE: /home/u/in/new.txt.1\r\n", false);
  EXPECT_EQ(other.outcome,
            "FTP: server created a different unique name or upload was cancelled; inspect /home/u/in/new.txt.1. This "
            "server must support exact-name STOU uploads; no existing file was overwritten");
  EXPECT_EQ(other.faults, "");  // nothing was sent

  const auto silent = upload_with("150 Opening data connection\r\n", false);
  EXPECT_EQ(silent.outcome,
            "FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder before "
            "retrying");
  EXPECT_EQ(silent.faults, "");
}

TEST(FtpScripted, AnUploadTurnedAwayWhileSpoolingSignsInAgain) {
  // The sign-in made while the file was spooled was refused; that alone takes the location not
  // offline, and the upload signs in again once the file is complete.
  const auto again = upload_with("150 FILE: new.txt\r\n", true, true);
  EXPECT_EQ(again.outcome, "ok");
  EXPECT_EQ(again.faults, "unexpected: abc\n");
  EXPECT_TRUE(again.live);
}

TEST(FtpScripted, ExistingNamesAreNeverAnnounced) {
  // Only the listing of the folder: no STOU or MKD connection follows.
  for (int kind = 0; kind < 2; ++kind) {
    auto connector = peers({listed("/home/u", "type=file;size=1; taken\r\n")});
    FtpFS ftp(user(), "/home/u", connector, {});
    std::string outcome;
    if (kind == 0) {
      auto writer = ftp.get_writer("/taken", {});
      ASSERT_TRUE(writer);
      outcome = error_of((*writer)->shutdown({}));
    } else {
      outcome = error_of(ftp.create_dir("/taken", {}));
    }
    EXPECT_EQ(outcome, "FTP: destination already exists");
    EXPECT_EQ(connector->peers_left(), 0u);
    EXPECT_EQ(connector->faults(), "");
  }
}

TEST(FtpScripted, ChangesCheckTheirReplies) {
  auto connector = peers({listed("/home/u", ""), {signed_in({{"MKD /home/u/new", "250 Made it\r\n"}})}});
  FtpFS ftp(user(), "/home/u", connector, {});
  EXPECT_EQ(error_of(ftp.create_dir("/new", {})), "FTP: MKD: server rejected the operation (250)");
  EXPECT_TRUE(ftp.live());
}

TEST(FtpScripted, DeletingChecksTheKindFirst) {
  const std::string top = "type=dir; folder\r\ntype=file;size=3; file\r\ntype=OS.unix=slink:/x;size=1; link\r\n";
  auto connector = peers({listed("/home/u", top), listed("/home/u", top), listed("/home/u", top)});
  FtpFS ftp(user(), "/home/u", connector, {});
  const std::string changed = "FTP: entry type changed; refresh before deleting";
  EXPECT_EQ(error_of(ftp.delete_item("/folder", false, {})), changed);
  EXPECT_EQ(error_of(ftp.delete_item("/file", true, {})), changed);
  EXPECT_EQ(error_of(ftp.delete_item("/link", true, {})), changed);
  EXPECT_EQ(connector->peers_left(), 0u);
  EXPECT_EQ(connector->faults(), "");
}

}  // namespace
}  // namespace tovrel::ftp::transfers_test

namespace tovrel::ftp::transfers_test {
namespace {

// The folder /d with its MLSD identity, as the login directory lists it.
const std::string kRootWithD = "type=dir;unique=d1; d\r\n";

std::vector<std::string> paths_of(const vfs::MoveSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& [path, recorded] : snapshot) out.push_back(path);
  return out;
}

TEST(FtpScripted, RemovalStopsAtTheFirstEntryThatChanged) {
  const std::string two = "type=file;size=1;unique=a1; a\r\ntype=file;size=2;unique=b1; b\r\n";
  const std::string grown = "type=file;size=1;unique=a1; a\r\ntype=file;size=3;unique=b1; b\r\n";
  auto connector = peers({listed("/home/u", kRootWithD),
                          listed("/home/u/d", two),  // the recorded snapshot
                          listed("/home/u", kRootWithD),
                          listed("/home/u/d", two),  // the fresh one
                          listed("/home/u/d", two),
                          {signed_in({{"DELE /home/u/d/a", "250 Deleted\r\n"}})},
                          listed("/home/u/d", grown)});
  FtpFS ftp(user(), "/home/u", connector, {});
  const auto recorded = ftp.snapshot("/d", {});
  ASSERT_TRUE(recorded) << recorded.error().message;
  // The folder first; its entries are taken from the end of the listing.
  EXPECT_EQ(paths_of(*recorded), (std::vector<std::string>{"/d", "/d/b", "/d/a"}));
  EXPECT_TRUE((*recorded)[0].second.starts_with("[true,false,0,null,\"")) << (*recorded)[0].second;
  EXPECT_EQ(error_of(ftp.remove_moved("/d", true, *recorded, {})),
            "FTP: source changed during copying; remaining originals kept");
  EXPECT_EQ(connector->peers_left(), 0u);
  EXPECT_EQ(connector->faults(), "");
}

TEST(FtpScripted, AMovedFolderIsRemovedOnlyEmptyAndUnchanged) {
  const std::string one = "type=file;size=1;unique=a1; a\r\n";
  struct Case {
    std::string root_at_turn;           // the login directory when the folder's turn comes
    std::optional<std::string> inside;  // the folder's listing then, when it is read
    std::string outcome;
  };
  const Case cases[] = {
      {kRootWithD, "", "ok"},
      {"type=dir;unique=d2; d\r\n", std::nullopt, "FTP: source folder changed; remaining originals kept"},
      {kRootWithD, "type=file;size=0;unique=c1; c\r\n", "FTP: new source entries appeared; remaining originals kept"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<Script>> scripts = {
        listed("/home/u", kRootWithD),    listed("/home/u/d", one),
        listed("/home/u", kRootWithD),    listed("/home/u/d", one),
        listed("/home/u/d", one),         {signed_in({{"DELE /home/u/d/a", "250 Deleted\r\n"}})},
        listed("/home/u", c.root_at_turn)};
    if (c.inside) scripts.push_back(listed("/home/u/d", *c.inside));
    if (c.outcome == "ok") scripts.push_back({signed_in({{"RMD /home/u/d", "250 Removed\r\n"}})});
    auto connector = peers(std::move(scripts));
    FtpFS ftp(user(), "/home/u", connector, {});
    const auto recorded = ftp.snapshot("/d", {});
    ASSERT_TRUE(recorded) << recorded.error().message;
    EXPECT_EQ(error_of(ftp.remove_moved("/d", true, *recorded, {})), c.outcome);
    EXPECT_EQ(connector->peers_left(), 0u) << c.outcome;
    EXPECT_EQ(connector->faults(), "") << c.outcome;
  }
}

}  // namespace
}  // namespace tovrel::ftp::transfers_test
