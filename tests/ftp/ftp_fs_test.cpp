/*
 * Tests the FTP file system at three levels: the sorting of error messages into lost connections
 * and others, whole operations against scripted peers, and browsing a real vsftpd on the loopback
 * address. In the scripted tests each operation signs in on a new control connection and takes the
 * next peer from a queue, so the order of the scripts must match the order of the calls. A
 * connection failure makes the location go offline for good, and later calls then fail without
 * touching the network.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_connector.hpp"
#include "ftp/ftp_fs.hpp"
#include "support/shown.hpp"
#include "support/vsftpd.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {
namespace {

namespace fs = std::filesystem;
using scripted::Exchange;
using scripted::FakeConnector;
using scripted::Script;
using tovrel::testing::LoopbackVsftpd;

TEST(FtpFsFailures, ConnectionTypeFailuresByHeadAndCode) {
  // The start of the message decides, together with the first code. In the STOU case 452 counts
  // and the 421 quoted after the semicolon does not, while "(426); copying /a" is still a lost
  // connection. Refused sign-ins (530, 532) count as lost, a 550 does not, and a message without
  // the "FTP: " head never matches here.
  const std::pair<std::string, bool> cases[] = {
      {"FTP: connection failed: Connection refused (os error 111)", true},
      {"FTP: connection failed; while reading /a", true},
      {"FTP: connection closed before a complete reply", true},
      {"FTP: connection timed out; RETR /x", true},
      {"FTP: passive connection timed out", true},
      {"FTP: TLS certificate or handshake failed: self-signed certificate", true},
      {"FTP: TLS handshake timed out", true},
      {"FTP: data TLS handshake timed out", true},
      {"FTP: open passive connection: connection failed (425)", true},
      {"FTP: sign in: authentication failed (530)", true},
      {"FTP: finish transfer: connection failed (426); copying /a", true},
      {"FTP: connect: connection failed (421)", true},
      {"FTP: sign in: authentication failed (532)", true},
      {"FTP: open folder: not found, permission denied or name unavailable (550)", false},
      {"FTP: STOU: server rejected the operation (452); the server said (421)", false},
      {"FTP: passive connection changed server address", false},
      {"FTP: invalid or duplicate name in directory listing", false},
      {"WebDAV: connection failed", false},
  };
  for (const auto& [message, lost] : cases) EXPECT_EQ(is_connection_failure(message), lost) << message;
}

// Security is "plain", so the scripts hold no TLS commands.
auth::Credentials fs_login(std::string host = "ftp.example.org", std::uint16_t port = 21, std::string password = "pw") {
  return auth::Credentials{{"ftp:0", std::move(host), port, "u", "plain", ""}, std::move(password)};
}

// The control script of one operation: sign in, enter the login directory, then `more`.
Script operation(std::vector<Exchange> more, bool first = false) {
  // A scripted peer accepts just the command at the front of its list, so this order is the exact
  // order the session must use. USER is answered with 230, which completes the sign-in, and so no
  // PASS follows.
  std::vector<Exchange> all{{"USER u", "230 In\r\n"}, {"TYPE I", "200 ok\r\n"}, {"OPTS UTF8 ON", "200 ok\r\n"}};
  // The first operation learns the login directory from PWD. Later ones know it and enter it
  // before they ask again.
  if (!first) all.push_back({"CWD /home/u", "250 ok\r\n"});
  all.push_back({"PWD", "257 \"/home/u\"\r\n"});
  for (auto& e : more) all.push_back(std::move(e));
  return Script{"220 Hi\r\n", std::move(all)};
}

// A folder listing on the session: CWD, EPSV, MLSD, and its final reply.
std::vector<Exchange> mlsd_of(const std::string& server_path, const std::string& final_reply = "226 Done\r\n") {
  // The opening 150 and the final reply are both given as the answer to MLSD, because the client
  // sends no command between them. The listing itself comes from the next peer in the queue.
  return {{"CWD " + server_path, "250 ok\r\n"}, {"EPSV", "229 (|||6446|)\r\n"}, {"MLSD", "150 Here\r\n" + final_reply}};
}

std::shared_ptr<FakeConnector> scripted_peers(std::vector<Script> peers) {
  return std::make_shared<FakeConnector>(std::move(peers), scripted::address("192.0.2.7", 21));
}

TEST(FtpFsScripted, ConnectionLostTakesTheLocationOffline) {
  // Two names differ just in case and have different sizes, so a lookup that ignored case could
  // return the wrong file.
  const std::string listing = "type=dir; docs\r\ntype=file;size=3; a.txt\r\ntype=file;size=1; A.TXT\r\n";
  // An operation that opens a data connection takes two peers, its control script and then its
  // listing. The last two take one each, since a 550 on CWD or a 425 on EPSV ends them before any
  // data connection.
  auto connector = scripted_peers({
      operation(mlsd_of("/home/u"), true),
      FakeConnector::data(listing),  // the connection test
      operation(mlsd_of("/home/u/docs")),
      FakeConnector::data(""),  // list_dir("/docs")
      operation(mlsd_of("/home/u")),
      FakeConnector::data(listing),  // meta("/a.txt")
      operation(mlsd_of("/home/u")),
      FakeConnector::data(listing),                                 // meta("/a.TXT")
      operation({{"CWD /home/u/gone", "550 No such folder\r\n"}}),  // a missing folder
      operation({{"CWD /home/u/docs", "250 ok\r\n"}, {"EPSV", "425 Can't open data connection.\r\n"}}),
  });
  // create() already lists the login directory as a connection test, which uses up the first two
  // peers.
  auto created = FtpFS::create(fs_login(), connector);
  ASSERT_TRUE(created) << created.error().message;
  FtpFS& ftp = **created;
  EXPECT_EQ(ftp.home(), "/home/u");

  // The root entry is known without asking the server.
  const std::size_t calls = connector->calls().size();
  const auto root = ftp.meta("/", {});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "ftp.example.org");
  EXPECT_TRUE(root->is_dir);
  EXPECT_EQ(connector->calls().size(), calls);

  EXPECT_EQ(tovrel::testing::names(*ftp.list_dir("/docs", {})), std::vector<std::string>{});
  // The entry is found by listing its parent folder. Size 3 shows that a.txt was picked and not
  // A.TXT, and "/a.TXT" below matches neither.
  const auto file = ftp.meta("/a.txt", {});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->size, 3u);
  EXPECT_EQ(file->path.str(), "/a.txt");
  EXPECT_EQ(ftp.meta("/a.TXT", {}).error().message, "FTP: file or folder not found");

  // A missing folder leaves the location live; a refused data connection does not.
  EXPECT_EQ(ftp.list_dir("/gone", {}).error().message,
            "FTP: open folder: not found, permission denied or name unavailable (550)");
  EXPECT_TRUE(ftp.live());
  EXPECT_EQ(ftp.list_dir("/docs", {}).error().message, "FTP: open passive connection: connection failed (425)");
  EXPECT_FALSE(ftp.live());
  // From here on the count of connector calls must stand still: an offline location answers with a
  // fixed message and does not try again.
  const std::size_t before = connector->calls().size();
  EXPECT_EQ(ftp.list_dir("/", {}).error().message, "FTP: connection lost. Open the location again to reconnect");
  EXPECT_EQ(ftp.meta("/docs", {}).error().message, "FTP: connection lost. Open the location again to reconnect");
  EXPECT_EQ(connector->calls().size(), before);
  // No faults means that each command came in the scripted order, and no peers left means that no
  // expected connection was skipped.
  EXPECT_EQ(connector->faults(), "");
  EXPECT_EQ(connector->peers_left(), 0u);
}

// The listing arrives, but the final 426 reply fails the transfer, so creation fails instead of
// giving a location that can sign in and not list.
TEST(FtpFsScripted, CreationFailsWhenDataConnectionsDo) {
  // Sign-in works, but the listing of the login directory does not.
  auto connector = scripted_peers({operation(mlsd_of("/home/u", "426 Failure reading network stream.\r\n"), true),
                                   FakeConnector::data("type=file; a\r\n")});
  EXPECT_EQ(FtpFS::create(fs_login(), connector).error().message, "FTP: finish transfer: connection failed (426)");
}

TEST(FtpFsScripted, PathsNamesAndRefusals) {
  // Built directly, without create() and its connection test, and with no peers, so a connect
  // would fail. The login directory is "/srv", yet home_dir() below is "/": paths shown to the
  // user start at the login directory.
  FtpFS ftp(fs_login("files.example.org"), "/srv", scripted_peers({}), {});
  EXPECT_EQ(ftp.title("/"), "files.example.org");
  EXPECT_EQ(ftp.title("/a/b"), "b");
  EXPECT_EQ(*ftp.home_dir({}), "/");
  EXPECT_EQ(ftp.places({}), (std::vector<vfs::Place>{{"home", "files.example.org", "/"}}));
  EXPECT_EQ(*ftp.join("/a", "b c"), "/a/b c");
  EXPECT_EQ(ftp.join("/a", "b\\c").error().message, "FTP: invalid file name");
  EXPECT_EQ(ftp.join("/a", "b\tc").error().message, "FTP: invalid file name");
  EXPECT_EQ(ftp.join("/a", "..").error().message, vfs::posix::join("/a", "..").error().message);
  // The path is normalized first, to "/b/c", and then its parent is taken. The root has no parent,
  // which is a success without a value, while a relative path is an error.
  EXPECT_EQ(ftp.parent("/a/../b/c/", {})->value_or("none"), "/b");
  EXPECT_EQ(ftp.parent("/", {})->value_or("none"), "none");
  EXPECT_EQ(ftp.parent("a", {}).error().message,
            "FTP: enter an absolute slash-separated path without control characters");
  const auto caps = ftp.capabilities("/");
  // Rename is an explicit false and not an unset optional.
  EXPECT_EQ(caps.rename, std::optional<bool>(false));
  EXPECT_TRUE(caps.write && caps.preview);
  EXPECT_FALSE(caps.trash || caps.restore_trash || caps.replace || caps.open_external || caps.terminal || caps.shell ||
               caps.permissions);
  EXPECT_TRUE(ftp.deferred_writer());
  const std::string refused = "FTP: this operation is not supported";
  EXPECT_EQ(ftp.symlink("/a", "/b", {}).error().message, refused);
  EXPECT_EQ(ftp.set_mode("/a", 0644, {}).error().message, refused);
  EXPECT_EQ(ftp.trash({"/a"}, {}).error().message, refused);
  EXPECT_EQ(ftp.read_link("/a", {}).error().message,
            "FTP: /a is a symbolic link, and links on FTP servers cannot be copied");
  EXPECT_EQ(ftp.rename("/a", "/b", {}).error().message,
            "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support");
}

TEST(FtpFsPeer, BrowsesARealServerUntilItGoes) {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "tovrel-ftpfs-XXXXXX").string();
  const fs::path dir(::mkdtemp(tmpl.data()));
  // Held by pointer so that the test can stop the server midway.
  auto server = std::make_unique<LoopbackVsftpd>(dir, LoopbackVsftpd::Form::plain);
  fs::create_directory(server->root / "sub");
  std::ofstream(server->root / "sub" / "inner.bin") << std::string(70000, 'x');
  std::ofstream(server->root / "a.txt") << "hello";
  auto network = protocol::Network::create();
  ASSERT_TRUE(network);
  auto created = FtpFS::create(auth::Credentials{{"ftp:0", "127.0.0.1", static_cast<std::uint16_t>(server->port),
                                                  LoopbackVsftpd::kUser, "plain", ""},
                                                 LoopbackVsftpd::kPassword},
                               *network);
  ASSERT_TRUE(created) << created.error().message;
  FtpFS& ftp = **created;
  EXPECT_EQ(tovrel::testing::names(*ftp.list_dir("/", {})), (std::vector<std::string>{"sub", "a.txt"}));
  const auto inner = ftp.meta("/sub/inner.bin", {});
  ASSERT_TRUE(inner) << inner.error().message;
  // 70000 does not fit 16 bits, so a size cut short would show.
  EXPECT_EQ(inner->size, 70000u);
  EXPECT_EQ(*ftp.canonicalize("/sub/../a.txt", {}), "/a.txt");
  EXPECT_EQ(ftp.canonicalize("/nothing", {}).error().message, "FTP: file or folder not found");
  EXPECT_TRUE(ftp.exists("/sub", {}));
  EXPECT_FALSE(ftp.exists("/SUB", {}));
  EXPECT_TRUE(ftp.live());

  server.reset();  // the server goes away
  // The next operation connects anew and meets a closed port. This first failure reports the
  // system's own text and takes the location offline; the call after it gets the fixed message.
  EXPECT_EQ(ftp.list_dir("/", {}).error().message, "FTP: connection failed: Connection refused (os error 111)");
  EXPECT_FALSE(ftp.live());
  EXPECT_EQ(ftp.meta("/a.txt", {}).error().message, "FTP: connection lost. Open the location again to reconnect");
}

}  // namespace
}  // namespace tovrel::ftp
