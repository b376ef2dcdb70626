// The FTP back end changing a real vsftpd's files on the loopback interface: uploads and downloads
// cross-checked with curl and the served folder, copies inside the server held against diff, deletes
// and the guarded removal of a moved source checked with find.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ftp/ftp_fs.hpp"
#include "support/env.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/text.hpp"
#include "support/vsftpd.hpp"
#include "vfs/progress.hpp"

namespace tovrel::ftp::vsftpd_files_test {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::capture;
using tovrel::testing::EnvScope;
using tovrel::testing::error_of;
using tovrel::testing::LoopbackVsftpd;
using tovrel::testing::nonempty_lines;
using tovrel::testing::quoted;
using tovrel::testing::read_file;
using tovrel::testing::show;
using tovrel::testing::varied;

class FtpFiles : public ::testing::Test {
 protected:
  void SetUp() override { start(LoopbackVsftpd::Form::plain); }

  void start(LoopbackVsftpd::Form form) {
    std::string tmpl = (fs::temp_directory_path() / "tovrel-ftpfiles-XXXXXX").string();
    server_ = std::make_unique<LoopbackVsftpd>(fs::path(::mkdtemp(tmpl.data())), form);
    root = server_->root;
    std::optional<EnvScope> trust;
    if (form != LoopbackVsftpd::Form::plain) trust.emplace("SSL_CERT_FILE", server_->certificate.string());
    auto network = protocol::Network::create();
    ASSERT_TRUE(network);
    const char* security = form == LoopbackVsftpd::Form::plain          ? "plain"
                           : form == LoopbackVsftpd::Form::explicit_tls ? "explicit"
                                                                        : "implicit";
    auto created = FtpFS::create(auth::Credentials{{"ftp:0", "127.0.0.1", static_cast<std::uint16_t>(server_->port),
                                                    LoopbackVsftpd::kUser, security, ""},
                                                   LoopbackVsftpd::kPassword},
                                 *network);
    ASSERT_TRUE(created) << created.error().message;
    ftp = *created;
  }

  // Hands what the test made in the served folder to the server's user, who must be able to change it.
  void give_to_server() const {
    capture("chown -R " + std::string(LoopbackVsftpd::kUser) + " " + quoted(root.string()));
  }

  // Every path below the served folder with its type, as find sees it.
  std::vector<std::string> found() const {
    return nonempty_lines(capture("cd " + quoted(root.string()) + " && find . -mindepth 1 -printf '%P %y\\n' | sort"));
  }

  // What curl downloads from the server at `path`.
  std::string curl_get(const std::string& path) const {
    int status = 0;
    std::string out =
        capture("curl -sS -u " + quoted(std::string(LoopbackVsftpd::kUser) + ":" + LoopbackVsftpd::kPassword) + " " +
                    quoted("ftp://127.0.0.1:" + std::to_string(server_->port) + "/" + path),
                &status);
    EXPECT_EQ(status, 0) << "curl " << path;
    return out;
  }

  Result<void> upload(const std::string& path, const std::string& content) {
    auto writer = TRY(ftp->get_writer(path, {}));
    TRY(writer->write(std::as_bytes(std::span(content)), {}));
    return writer->shutdown({});
  }

  Result<std::string> download(const std::string& path) {
    auto reader = TRY(ftp->get_reader(path, {}));
    std::string out;
    std::vector<std::byte> buffer(10000);
    for (;;) {
      const std::size_t n = TRY(reader->read(buffer, {}));
      if (n == 0) return out;
      out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
  }

  std::unique_ptr<LoopbackVsftpd> server_;
  fs::path root;
  std::shared_ptr<FtpFS> ftp;
};

TEST_F(FtpFiles, UploadsAndDownloadsWithoutReplacingAnything) {
  const std::string content = varied(700000);
  ASSERT_EQ(error_of(upload("/up.bin", content)), "ok");
  EXPECT_EQ(read_file(root / "up.bin"), content);
  EXPECT_EQ(curl_get("up.bin"), content);
  EXPECT_EQ(show(download("/up.bin")), content);
  EXPECT_EQ(*ftp->get_file_size("/up.bin", {}), content.size());

  // The name is taken now: a second upload is refused before it is announced, and the file stays.
  EXPECT_EQ(error_of(upload("/up.bin", "other")), "FTP: destination already exists");
  EXPECT_EQ(read_file(root / "up.bin"), content);

  // A file written from outside downloads as curl sees it; a folder's size is 0.
  fs::create_directory(root / "dir");
  std::ofstream(root / "dir" / "plain.txt") << "line one\r\nline two\n";
  give_to_server();
  EXPECT_EQ(show(download("/dir/plain.txt")), curl_get("dir/plain.txt"));
  EXPECT_EQ(*ftp->get_file_size("/dir", {}), 0u);
  EXPECT_EQ(ftp->get_reader("/missing", {}).error().message,
            "FTP: RETR: not found, permission denied or name unavailable (550)");

  // A writer dropped before its shutdown leaves nothing; an empty new file is made through STOU.
  {
    auto dropped = ftp->get_writer("/dropped", {});
    ASSERT_TRUE(dropped);
    ASSERT_TRUE((*dropped)->write(std::as_bytes(std::span(content)), {}));
  }
  ASSERT_EQ(error_of(ftp->create_file("/dir/empty", std::nullopt, {})), "ok");
  EXPECT_EQ(error_of(ftp->create_file("/dir/empty", std::nullopt, {})), "FTP: destination already exists");
  EXPECT_EQ(found(), (std::vector<std::string>{"dir d", "dir/empty f", "dir/plain.txt f", "up.bin f"}));
  EXPECT_EQ(fs::file_size(root / "dir" / "empty"), 0u);
  EXPECT_TRUE(ftp->live());
}

class FtpsFiles : public FtpFiles {
 protected:
  void SetUp() override { start(LoopbackVsftpd::Form::explicit_tls); }
};

TEST_F(FtpsFiles, UploadsAndDownloadsOverProtectedDataConnections) {
  const std::string content = varied(300000);
  ASSERT_EQ(error_of(upload("/secret.bin", content)), "ok");
  EXPECT_EQ(read_file(root / "secret.bin"), content);
  EXPECT_EQ(show(download("/secret.bin")), content);
  ASSERT_EQ(error_of(ftp->create_file("/empty", std::nullopt, {})), "ok");
  EXPECT_EQ(show(download("/empty")), "");
  EXPECT_EQ(found(), (std::vector<std::string>{"empty f", "secret.bin f"}));
  EXPECT_TRUE(ftp->live());
}

TEST_F(FtpFiles, CopiesATreeInsideTheServer) {
  fs::create_directories(root / "a" / "sub" / "deeper");
  std::ofstream(root / "a" / "one.txt") << "one";
  std::ofstream(root / "a" / "sub" / "two.bin") << varied(200000);
  std::ofstream(root / "a" / "sub" / "deeper" / "empty");
  give_to_server();

  ASSERT_EQ(error_of(ftp->copy_file("/a", "/ab", vfs::Progress::make(), {})), "ok");
  EXPECT_EQ(capture("diff -r " + quoted((root / "a").string()) + " " + quoted((root / "ab").string()) + " 2>&1"), "");
  ASSERT_EQ(error_of(ftp->copy_file("/a/one.txt", "/a/sub/one copy.txt", vfs::Progress::make(), {})), "ok");
  EXPECT_EQ(read_file(root / "a" / "sub" / "one copy.txt"), "one");

  // An existing destination is never written to.
  std::ofstream(root / "taken") << "mine";
  EXPECT_EQ(error_of(ftp->copy_file("/a/one.txt", "/taken", vfs::Progress::make(), {})), "/taken already exists");
  EXPECT_EQ(read_file(root / "taken"), "mine");
}

TEST_F(FtpFiles, CreatesAndDeletes) {
  ASSERT_EQ(error_of(ftp->create_dir("/made", {})), "ok");
  EXPECT_TRUE(fs::is_directory(root / "made"));
  EXPECT_EQ(error_of(ftp->create_dir("/made", {})), "FTP: destination already exists");

  fs::create_directories(root / "tree" / "sub");
  fs::create_directories(root / "kept");
  std::ofstream(root / "kept" / "k.txt") << "k";
  std::ofstream(root / "tree" / "x") << "x";
  std::ofstream(root / "tree" / "y") << "y";
  std::ofstream(root / "tree" / "sub" / "z") << "z";
  fs::create_directory_symlink("../kept", root / "tree" / "to-kept");
  give_to_server();

  // The wrong kind deletes nothing; a link to a folder counts as a file.
  const auto before = found();
  EXPECT_EQ(error_of(ftp->delete_item("/tree", false, {})), "FTP: entry type changed; refresh before deleting");
  EXPECT_EQ(error_of(ftp->delete_item("/tree/to-kept", true, {})), "FTP: entry type changed; refresh before deleting");
  EXPECT_EQ(found(), before);

  ASSERT_EQ(error_of(ftp->delete_item("/tree", true, {})), "ok");
  EXPECT_EQ(found(), (std::vector<std::string>{"kept d", "kept/k.txt f", "made d"}));  // the link's target stays
  ASSERT_EQ(error_of(ftp->delete_item("/kept/k.txt", false, {})), "ok");
  EXPECT_EQ(error_of(ftp->delete_item("/kept/k.txt", false, {})), "FTP: file or folder not found");
  EXPECT_EQ(found(), (std::vector<std::string>{"kept d", "made d"}));
}

TEST_F(FtpFiles, RemovesAMovedSourceOnlyWhileItIsAsRecorded) {
  fs::create_directories(root / "src" / "sub");
  std::ofstream(root / "src" / "a.txt") << "a";
  std::ofstream(root / "src" / "sub" / "b.txt") << "b";
  give_to_server();
  const auto everything = found();

  auto snapshot = ftp->prepare_move_removal("/src", {});
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->size(), 4u);
  EXPECT_EQ(snapshot->front().first, "/src");  // the entry itself first

  // A file that grew, and a file that appeared, keep every original, and the answer names them.
  const std::string kept =
      " changed since its metadata was captured; leave it intact and review the change before retrying; original kept";
  std::ofstream(root / "src" / "a.txt", std::ios::app) << "more";
  EXPECT_EQ(error_of(ftp->remove_moved("/src", true, *snapshot, {})), "/src/a.txt" + kept);
  EXPECT_EQ(found(), everything);
  snapshot = ftp->prepare_move_removal("/src", {});
  ASSERT_TRUE(snapshot);
  std::ofstream(root / "src" / "sub" / "new.txt") << "n";
  std::ofstream(root / "src" / "new.txt") << "n";
  EXPECT_EQ(error_of(ftp->remove_moved("/src", true, *snapshot, {})),
            "/src/new.txt" + kept + " (with 1 more changed or new entries)");
  fs::remove(root / "src" / "new.txt");
  fs::remove(root / "src" / "sub" / "new.txt");
  EXPECT_EQ(found(), everything);

  snapshot = ftp->prepare_move_removal("/src", {});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(error_of(ftp->remove_moved("/src", true, *snapshot, {})), "ok");
  EXPECT_EQ(found(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrel::ftp::vsftpd_files_test
