// Local folders copied onto the three file servers reached only by their own protocols (vsftpd, Apache
// WebDAV, s3rver) through the dispatcher, as the window does it, with what arrived read back from each
// server's own store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "router/vfs_router.hpp"
#include "s3/s3rver_peer.hpp"
#include "support/headless.hpp"
#include "support/keyring.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/vsftpd.hpp"
#include "support/wrapped_fs.hpp"
#include "transfer/streamed.hpp"
#include "webdav/apache_peer.hpp"

namespace tovrel::server_copies_test {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackVsftpd;
using testing::S3rverPeer;

constexpr const char* kDavUser = "dora";
constexpr const char* kDavPassword = "dav-pw";
constexpr const char* kBucket = "copies";

// One server as the test sees it: its root location and its store, read without Tovrel.
struct Server {
  std::string name;
  std::string root;  // the location of the server's top folder, ending in "/"
  // The bytes stored at a path below the top folder; none when nothing is stored there.
  std::function<std::optional<std::string>(const std::string&)> stored;
};

class ServerCopies : public testing::HeadlessTest {
 protected:
  static void SetUpTestSuite() {
    testing::Keyring::get();
    s3_ =
        new S3rverPeer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("s3rver-copies-" + std::to_string(::getpid())), {kBucket});
  }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  void prepare() override {
    ftp = std::make_unique<LoopbackVsftpd>(work / "ftp", LoopbackVsftpd::Form::plain);
    testing::capture("chown -R " + std::string(LoopbackVsftpd::kUser) + " " + testing::quoted(ftp->root.string()));
    dav = std::make_unique<testing::ApachePeer>(kDavUser, kDavPassword);
    fs::create_directories(fs::path(dav->files()) / "dav");
    dav->start();
  }
  void release() override {
    dav.reset();
    ftp.reset();
  }

  void SetUp() override {
    HeadlessTest::SetUp();
    tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    const std::string ftp_target = ok("ftp_save", {{"connection",
                                                    {{"host", "127.0.0.1"},
                                                     {"port", ftp->port},
                                                     {"username", LoopbackVsftpd::kUser},
                                                     {"security", "plain"},
                                                     {"root", ""}}},
                                                   {"password", LoopbackVsftpd::kPassword}})["target"];
    const std::string dav_target = ok(
        "webdav_save", {{"endpoint", dav->url("/dav")}, {"username", kDavUser}, {"password", kDavPassword}})["target"];
    const std::string s3_target = ok("s3_save", {{"connection",
                                                  {{"endpoint", s3_->endpoint()},
                                                   {"bucket", kBucket},
                                                   {"region", "us-east-1"},
                                                   {"prefix", ""},
                                                   {"access_key", S3rverPeer::kAccessKey}}},
                                                 {"secretKey", S3rverPeer::kSecretKey},
                                                 {"sessionToken", ""}})["target"];
    auto on_disk = [](fs::path top) {
      return [top](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(top / path, ec))) return std::nullopt;
        return testing::read_file(top / path);
      };
    };
    servers = {
        {"FTP", "ftp://" + ftp_target.substr(4) + "/", on_disk(ftp->root)},
        {"WebDAV", "webdav://" + dav_target.substr(7) + "/", on_disk(fs::path(dav->files()) / "dav")},
        {"S3", "s3://" + s3_target.substr(3) + "/",
         [](const std::string& path) -> std::optional<std::string> {
           std::string content = s3_->content(std::string(kBucket) + "/" + path);
           if (content.starts_with("HTTP ")) return std::nullopt;
           return content;
         }},
    };
    for (const auto& s : servers) show(s.root);  // each server connected as a visit connects it
  }

  void show(const std::string& location) {
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", location}, {"onUpdate", "ch"}});
  }
  Json copy(const std::string& name, const std::string& into, const char* operation = "copy") {
    show(testing::local_uri(folder));
    return ok("transfer_items", {{"paneId", "left"},
                                 {"tabId", tab},
                                 {"fileNames", {name}},
                                 {"destPath", into},
                                 {"operation", operation},
                                 {"policy", "error"},
                                 {"opId", "op-" + std::to_string(++ids)}});
  }

  std::unique_ptr<LoopbackVsftpd> ftp;
  std::unique_ptr<testing::ApachePeer> dav;
  static S3rverPeer* s3_;
  std::vector<Server> servers;
  std::string tab;
  int ids = 0;
};

S3rverPeer* ServerCopies::s3_ = nullptr;

// A server's back end whose writers run `at_shutdown` as their shutdown begins: once every byte of the
// file was written and before the server is sent any.
class WatchedUploads final : public testing::WrappedFs {
 public:
  using WrappedFs::WrappedFs;
  std::function<void()> at_shutdown;

  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override {
    auto inner = TRY(WrappedFs::get_writer(path, stop));
    return std::unique_ptr<vfs::Writer>(new Watched(std::move(inner), at_shutdown));
  }

 private:
  class Watched final : public vfs::Writer {
   public:
    Watched(std::unique_ptr<vfs::Writer> inner, std::function<void()> at_shutdown)
        : inner_(std::move(inner)), at_shutdown_(std::move(at_shutdown)) {}
    Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
      return inner_->write(data, stop);
    }
    Result<void> shutdown(std::stop_token stop) override {
      at_shutdown_();
      return inner_->shutdown(stop);
    }
    bool stops_promptly() const override { return inner_->stops_promptly(); }
    bool count_sent(std::function<void(std::uint64_t)> counter) override {
      return inner_->count_sent(std::move(counter));
    }

   private:
    std::unique_ptr<vfs::Writer> inner_;
    std::function<void()> at_shutdown_;
  };
};

// None of the three servers keeps symbolic links: a folder holding some is copied without them, and the
// answer names each one left out. A move keeps its whole original, since the links would be lost.
TEST_F(ServerCopies, LinksInAFolderAreLeftOutAndNamedWhileTheRestIsCopied) {
  fs::create_directories(folder / "tree" / "sub");
  std::ofstream(folder / "tree" / "top.txt") << "top";
  std::ofstream(folder / "tree" / "sub" / "inner.txt") << "inner";
  fs::create_symlink("../top.txt", folder / "tree" / "sub" / "to-top");
  fs::create_symlink("nowhere", folder / "tree" / "dangling");
  const std::string tree = testing::local_uri(folder / "tree");

  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    Json copied = copy("tree", server.root);
    ASSERT_EQ(copied["errors"].size(), 1u) << copied.dump();
    const std::string said = copied["errors"][0];
    for (const auto* link : {"/sub/to-top", "/dangling"})
      EXPECT_NE(said.find("cannot copy symbolic link " + tree + link + ": "), std::string::npos) << said;
    EXPECT_EQ(server.stored("tree/top.txt"), "top");
    EXPECT_EQ(server.stored("tree/sub/inner.txt"), "inner");
    EXPECT_EQ(server.stored("tree/sub/to-top"), std::nullopt);
    EXPECT_EQ(server.stored("tree/dangling"), std::nullopt);

    show(server.root);
    ok("create_directory", {{"paneId", "left"}, {"tabId", tab}, {"folderName", "moved"}});
    Json moved = copy("tree", server.root + "moved", "cut");
    ASSERT_EQ(moved["errors"].size(), 1u) << moved.dump();
    const std::string kept = moved["errors"][0];
    EXPECT_NE(kept.find("but original kept: cannot copy symbolic link " + tree + "/"), std::string::npos) << kept;
    EXPECT_TRUE(fs::is_symlink(folder / "tree" / "sub" / "to-top"));
    EXPECT_TRUE(fs::is_symlink(folder / "tree" / "dangling"));
    EXPECT_EQ(testing::read_file(folder / "tree" / "top.txt"), "top");
    EXPECT_EQ(server.stored("moved/tree/sub/inner.txt"), "inner");
  }
}

// An upload first gathers the whole file and then sends it: its progress counts what the server took,
// so that nothing is counted while the file is gathered and all of it once the server has it.
TEST_F(ServerCopies, AnUploadCountsTheBytesTheServerTookNotTheBytesGathered) {
  const std::string bytes = testing::capture("head -c 3145728 /dev/urandom | base64 -w 0");
  testing::write(folder / "upload.txt", bytes);
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    auto& router = *backend->router;
    auto from = router.route(router::Location(testing::local_uri(folder / "upload.txt")));
    auto to = router.route(router::Location(server.root + "upload.txt"));
    ASSERT_TRUE(from && to);
    auto progress = vfs::Progress::make();
    progress->total = bytes.size();
    std::optional<std::uint64_t> at_sending;
    WatchedUploads watched(to->backend);
    watched.at_shutdown = [&] { at_sending = progress->done.load(); };
    bool created = false;
    auto copied = transfer::copy_file({*from->backend, from->prefix}, from->inner, {watched, to->prefix}, to->inner,
                                      progress, created);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(at_sending, 0u);
    EXPECT_EQ(progress->done.load(), bytes.size());
    EXPECT_EQ(server.stored("upload.txt"), bytes);
  }
}

}  // namespace
}  // namespace tovrel::server_copies_test
