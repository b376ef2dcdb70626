// What every back end must do alike, run over each of them against its real peer: the local disk, SFTP
// (sshd), FTP (vsftpd), WebDAV (Apache mod_dav), S3 (s3rver) and Google Drive (the suite's stand-in for
// Google's servers). Each row gives the back end, the folder the tests work in, and another client (the
// served folder itself, curl for S3, a second client of the same account for Drive) that puts files
// there behind the back end's back and checks what the back end left. One server of each kind serves
// every test of the run.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_fs.hpp"
#include "gdrive/drive_fs.hpp"
#include "gdrive/fake_google.hpp"
#include "operations/stamps.hpp"
#include "router/local_backend.hpp"
#include "s3/bucket_fs.hpp"
#include "s3/s3rver_peer.hpp"
#include "ssh/remote_fs.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/pdf.hpp"
#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/sshd.hpp"
#include "support/text.hpp"
#include "support/vsftpd.hpp"
#include "transfer/move_removal.hpp"
#include "webdav/apache_peer.hpp"
#include "webdav/fake_transport.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::router::backend_contract_test {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::error_of;
using testing::quoted;
using testing::show;
using testing::varied;

const fs::path kScratch = fs::path(TOVREL_BUILD_DIR) / "tmp";

// A back end with its peer.
class Peer {
 public:
  virtual ~Peer() = default;
  // Another client writes `text` to the file `path` (a path of the back end), making its folders.
  virtual void put(const std::string& path, const std::string& text) = 0;
  // What another client reads at `path`; absent when no file is there.
  virtual std::optional<std::string> get(const std::string& path) = 0;

  std::shared_ptr<vfs::FileSystem> fs;
  std::string root;  // the folder of the back end the tests make their own folders in
};

// A peer whose files are a folder of this machine: the back end's path `p` is `disk + p`.
class DiskPeer : public Peer {
 public:
  void put(const std::string& path, const std::string& text) override {
    const fs::path file = disk_ + path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::optional<std::string> get(const std::string& path) override {
    const fs::path file = disk_ + path;
    if (!fs::is_regular_file(file)) return std::nullopt;
    return testing::read_file(file);
  }

 protected:
  std::string disk_;
};

class LocalPeer final : public DiskPeer {
 public:
  LocalPeer() {
    folder_ = kScratch / ("contract-local-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs = make_local_backend();
    root = folder_.string();
  }
  ~LocalPeer() override { fs::remove_all(folder_); }

 private:
  fs::path folder_;
};

class SftpPeer final : public DiskPeer {
 public:
  SftpPeer() : server_(kScratch / ("contract-sshd-" + std::to_string(::getpid()))) {
    server_.enter();
    auto connected = ssh::RemoteSSHFS::connect({testing::SshServer::kAlias, "127.0.0.1", "", 22, std::nullopt}, {});
    if (!connected) throw std::runtime_error(connected.error().message);
    sftp_ = *connected;
    fs = sftp_;
    root = server_.remote.string();
  }
  ~SftpPeer() override {
    fs.reset();
    sftp_->close();
  }

 private:
  testing::SshServer server_;
  std::shared_ptr<ssh::RemoteSSHFS> sftp_;
};

class FtpPeer final : public DiskPeer {
 public:
  FtpPeer() {
    std::string folder = (fs::temp_directory_path() / "tovrel-contract-ftp-XXXXXX").string();
    server_ = std::make_unique<testing::LoopbackVsftpd>(fs::path(::mkdtemp(folder.data())),
                                                        testing::LoopbackVsftpd::Form::plain);
    auto network = ftp::protocol::Network::create();
    if (!network) throw std::runtime_error(network.error().message);
    auto created =
        ftp::FtpFS::create(ftp::auth::Credentials{{"ftp:0", "127.0.0.1", static_cast<std::uint16_t>(server_->port),
                                                   testing::LoopbackVsftpd::kUser, "plain", ""},
                                                  testing::LoopbackVsftpd::kPassword},
                           *network);
    if (!created) throw std::runtime_error(created.error().message);
    fs = *created;
    root = "/";
    disk_ = server_->root.string();
  }
  ~FtpPeer() override { fs.reset(); }

 private:
  std::unique_ptr<testing::LoopbackVsftpd> server_;
};

class WebDavPeer final : public DiskPeer {
 public:
  WebDavPeer() {
    fs::create_directories(apache_.files() + "/dav");
    apache_.start();
    fs = MUST(webdav::WebDavFS::create(testing::credentials_for(apache_.url("/dav"), "anna", "pw")));
    root = "/";
    disk_ = apache_.files() + "/dav";
  }
  ~WebDavPeer() override { fs.reset(); }

 private:
  testing::ApachePeer apache_{"anna", "pw"};
};

class S3Peer final : public Peer {
 public:
  S3Peer() : server_(kScratch / ("contract-s3rver-" + std::to_string(::getpid())), {"contract"}) {
    s3::auth::Credentials c;
    c.connection.endpoint = server_.endpoint();
    c.connection.bucket = "contract";
    c.connection.region = "us-east-1";
    c.connection.access_key = testing::S3rverPeer::kAccessKey;
    c.secret_key = testing::S3rverPeer::kSecretKey;
    auto made = s3::BucketFS::connect(std::move(c));
    if (!made) throw std::runtime_error(made.error().message);
    fs = *made;
    root = "/";
  }
  ~S3Peer() override { fs.reset(); }

  void put(const std::string& path, const std::string& text) override {
    ASSERT_EQ(server_.curl("PUT", "contract" + path, text), 200) << path;
  }
  std::optional<std::string> get(const std::string& path) override {
    std::string said = server_.content("contract" + path);
    if (said == "HTTP 404") return std::nullopt;
    return said;
  }

 private:
  testing::S3rverPeer server_;
};

class DrivePeer final : public Peer {
 public:
  DrivePeer() : env_({{"TOVREL_GOOGLE_API_URL", google_.base()}, {"TOVREL_GOOGLE_OAUTH_URL", google_.base()}}) {
    fs = client();
    root = "/My Drive";
  }
  ~DrivePeer() override { fs.reset(); }

  // Each visit of the other client is a client of its own, so that nothing it saw before stands in for
  // what Drive holds now.
  void put(const std::string& path, const std::string& text) override {
    auto other = client();
    for (std::size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (!other->exists(path.substr(0, slash), {})) {
        ASSERT_TRUE(other->create_dir(path.substr(0, slash), {}));
      }
    }
    auto writer = other->get_writer(path, {});
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(text)), {}));
    ASSERT_TRUE((*writer)->shutdown({}));
  }
  std::optional<std::string> get(const std::string& path) override {
    auto reader = client()->get_reader(path, {});
    if (!reader) return std::nullopt;
    std::string out;
    std::vector<std::byte> piece(40000);
    for (;;) {
      auto n = (*reader)->read(piece, {});
      if (!n) return std::nullopt;
      if (*n == 0) return out;
      out.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
  }

 private:
  static std::shared_ptr<gdrive::GoogleDriveFS> client() {
    auto http = MUST(gdrive::api::http_client());
    return std::make_shared<gdrive::GoogleDriveFS>(std::make_shared<gdrive::api::HttpDrive>(
        std::make_unique<gdrive::auth::Tokens>(gdrive::auth::ClientConfig{"client-1", std::nullopt}, "good-refresh",
                                               std::nullopt),
        std::move(http)));
  }

  testing::FakeGoogle google_{nlohmann::json{{"unlimited", true}}};
  testing::EnvScope env_;
};

struct Row {
  const char* name;
  std::function<std::unique_ptr<Peer>()> start;
  const char* rename_refusal;  // what a rename answers where the back end cannot rename; null where it can
  const char* link_refusal;    // likewise for making a symbolic link
  const char* mode_refusal;    // likewise for setting permissions
  bool removal_keeps_all;      // a guarded removal that meets a change removes nothing at all
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

template <class T>
std::function<std::unique_ptr<Peer>()> starts() {
  return [] { return std::unique_ptr<Peer>(std::make_unique<T>()); };
}

constexpr const char* kFtpRefusal = "FTP: this operation is not supported";

const Row kRows[] = {
    {"local", starts<LocalPeer>(), nullptr, nullptr, nullptr, false},
    {"sftp", starts<SftpPeer>(), nullptr, nullptr, nullptr, false},
    {"ftp", starts<FtpPeer>(),
     "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support", kFtpRefusal,
     kFtpRefusal, true},
    {"webdav", starts<WebDavPeer>(), nullptr, "WebDAV does not support this operation",
     "WebDAV does not support this operation", false},
    {"s3", starts<S3Peer>(), nullptr, "S3 does not support this operation", "S3 does not support this operation",
     false},
    {"drive", starts<DrivePeer>(), nullptr, "Google Drive has no symbolic links",
     "Google Drive has no Unix permissions", false},
};

class BackEndContract : public ::testing::TestWithParam<Row> {
 protected:
  // Moves need the entry stamps the program installs at its start (S3 renames by moving).
  static void SetUpTestSuite() { operations::install_move_stamps(); }
  static void TearDownTestSuite() { peers_.clear(); }

  void SetUp() override {
    auto& peer = peers_[GetParam().name];
    if (!peer) peer = GetParam().start();
    peer_ = peer.get();
    fs_ = peer_->fs.get();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = MUST(fs_->join(peer_->root, name));
    ASSERT_EQ(error_of(fs_->create_dir(folder_, {})), "ok");
  }

  std::string at(const std::string& rel) const { return folder_ + "/" + rel; }

  Result<void> write(const std::string& path, const std::string& text) {
    auto writer = TRY(fs_->get_writer(path, {}));
    TRY(writer->write(std::as_bytes(std::span(text)), {}));
    return writer->shutdown({});
  }
  Result<std::string> read(const std::string& path) {
    auto reader = TRY(fs_->get_reader(path, {}));
    std::string out;
    std::vector<std::byte> piece(40000);
    for (;;) {
      const std::size_t n = TRY(reader->read(piece, {}));
      if (n == 0) return out;
      out.append(reinterpret_cast<const char*>(piece.data()), n);
    }
  }
  // The folder's entries as "name kind size" ("name d" for a folder), sorted.
  std::vector<std::string> listed(const std::string& folder) {
    auto entries = fs_->list_dir(folder, {});
    if (!entries) return {"error: " + entries.error().message};
    std::vector<std::string> out;
    for (const vfs::FileMeta& e : *entries) out.push_back(e.name + (e.is_dir ? " d" : " f " + std::to_string(e.size)));
    std::sort(out.begin(), out.end());
    return out;
  }

  // The source of a move: the folder `source` holding a.txt ("a") and sub/b.txt ("bb").
  void make_source(const std::string& source) {
    ASSERT_EQ(error_of(fs_->create_dir(source, {})), "ok");
    ASSERT_EQ(error_of(fs_->create_dir(source + "/sub", {})), "ok");
    ASSERT_EQ(error_of(write(source + "/a.txt", "a")), "ok");
    ASSERT_EQ(error_of(write(source + "/sub/b.txt", "bb")), "ok");
  }

  static inline std::map<std::string, std::unique_ptr<Peer>> peers_;
  Peer* peer_ = nullptr;
  vfs::FileSystem* fs_ = nullptr;
  std::string folder_;
};

TEST_P(BackEndContract, ListsExaminesAndCreatesWithoutReplacing) {
  ASSERT_EQ(error_of(fs_->create_dir(at("d"), {})), "ok");
  ASSERT_EQ(error_of(write(at("d/a.txt"), "alpha")), "ok");
  ASSERT_EQ(error_of(fs_->create_file(at("d/empty"), std::nullopt, {})), "ok");
  ASSERT_EQ(error_of(fs_->create_dir(at("d/sub"), {})), "ok");
  peer_->put(at("d/theirs.txt"), "their text");

  EXPECT_EQ(listed(at("d")), (std::vector<std::string>{"a.txt f 5", "empty f 0", "sub d", "theirs.txt f 10"}));
  auto file = fs_->meta(at("d/a.txt"), {});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->path.str(), at("d/a.txt"));
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 5u);
  auto folder = fs_->meta(at("d/sub"), {});
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_TRUE(folder->is_dir);
  EXPECT_TRUE(fs_->stat(at("d/theirs.txt"), {}));
  EXPECT_TRUE(fs_->exists(at("d/empty"), {}));
  EXPECT_FALSE(fs_->exists(at("d/nothing"), {}));
  auto nothing = fs_->entry(at("d/nothing"), {});
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(*nothing);

  // A name that is taken is never made again: the folder and the file stay as they were.
  EXPECT_NE(error_of(fs_->create_dir(at("d/sub"), {})), "ok");
  EXPECT_NE(error_of(fs_->create_dir(at("d/a.txt"), {})), "ok");
  EXPECT_NE(error_of(fs_->create_file(at("d/a.txt"), std::nullopt, {})), "ok");
  EXPECT_NE(error_of(write(at("d/theirs.txt"), "mine")), "ok");
  EXPECT_EQ(peer_->get(at("d/a.txt")), "alpha");
  EXPECT_EQ(peer_->get(at("d/theirs.txt")), "their text");
  EXPECT_EQ(listed(at("d")), (std::vector<std::string>{"a.txt f 5", "empty f 0", "sub d", "theirs.txt f 10"}));
}

TEST_P(BackEndContract, RenamesWithoutReplacingOrRefusesWithItsReason) {
  ASSERT_EQ(error_of(write(at("a.txt"), "first")), "ok");
  ASSERT_EQ(error_of(write(at("b.txt"), "second")), "ok");
  EXPECT_EQ(fs_->capabilities(folder_).rename == false, GetParam().rename_refusal != nullptr);
  if (const char* refusal = GetParam().rename_refusal) {
    EXPECT_EQ(error_of(fs_->rename(at("a.txt"), at("c.txt"), {})), refusal);
    EXPECT_EQ(listed(folder_), (std::vector<std::string>{"a.txt f 5", "b.txt f 6"}));
    return;
  }
  ASSERT_EQ(error_of(fs_->rename(at("a.txt"), at("c.txt"), {})), "ok");
  EXPECT_EQ(peer_->get(at("c.txt")), "first");
  EXPECT_EQ(peer_->get(at("a.txt")), std::nullopt);
  EXPECT_NE(error_of(fs_->rename(at("c.txt"), at("b.txt"), {})), "ok");
  EXPECT_EQ(peer_->get(at("b.txt")), "second");
  EXPECT_EQ(peer_->get(at("c.txt")), "first");
  EXPECT_EQ(listed(folder_), (std::vector<std::string>{"b.txt f 6", "c.txt f 5"}));
}

TEST_P(BackEndContract, WritesUnderAWorkNameAndReadsBack) {
  const std::string content = varied(300000);
  auto opened = fs_->get_controlled_writer(at("w.bin"), {});
  ASSERT_TRUE(opened) << opened.error().message;
  auto& writer = opened->first;
  for (std::size_t from = 0; from < content.size(); from += 65536) {
    const auto piece = std::string_view(content).substr(from, 65536);
    ASSERT_EQ(error_of(writer->write(std::as_bytes(std::span(piece.data(), piece.size())), {})), "ok");
  }
  // Until the writer ends, nothing is at the final name.
  EXPECT_EQ(peer_->get(at("w.bin")), std::nullopt);
  EXPECT_FALSE(fs_->exists(at("w.bin"), {}));
  ASSERT_EQ(error_of(writer->shutdown({})), "ok");
  EXPECT_EQ(peer_->get(at("w.bin")), content);
  EXPECT_EQ(show(read(at("w.bin"))), content);
  EXPECT_EQ(listed(folder_), (std::vector<std::string>{"w.bin f 300000"}));

  // A second file for the name fails, when it is opened or when it ends, and the first one stays whole.
  auto again = fs_->get_controlled_writer(at("w.bin"), {});
  if (again) {
    const std::string other = "other";
    (void)again->first->write(std::as_bytes(std::span(other)), {});
    EXPECT_NE(error_of(again->first->shutdown({})), "ok");
    again->first.reset();
  }
  EXPECT_EQ(peer_->get(at("w.bin")), content);
  EXPECT_EQ(listed(folder_), (std::vector<std::string>{"w.bin f 300000"}));
}

// A move's source is removed from the record taken before its copy. What another client adds to it
// after that record (just before the removal) stays, and the answer names it.
TEST_P(BackEndContract, RemovesAMovedSourceAsRecordedAndKeepsAndNamesALateEntry) {
  struct Case {
    const char* folder;
    const char* late;  // what another client adds just before the removal; null for nothing
  };
  const Case cases[] = {{"plain", nullptr}, {"late-file", "late.txt"}, {"late-in-sub", "sub/late.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string source = at(c.folder);
    ASSERT_NO_FATAL_FAILURE(make_source(source));
    auto snapshot = fs_->prepare_move_removal(source, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    if (c.late) peer_->put(source + "/" + c.late, "late");

    auto removed = fs_->remove_moved(source, true, *snapshot, {});
    if (!c.late) {
      EXPECT_EQ(error_of(removed), "ok");
      EXPECT_FALSE(fs_->exists(source, {}));
      EXPECT_EQ(peer_->get(source + "/a.txt"), std::nullopt);
      continue;
    }
    ASSERT_FALSE(removed);
    const std::string& said = removed.error().message;
    EXPECT_NE(said.find(source + "/" + c.late + " changed since its metadata was captured"), std::string::npos) << said;
    EXPECT_NE(said.find("original kept"), std::string::npos) << said;
    EXPECT_EQ(peer_->get(source + "/" + c.late), "late");
    // What was recorded either went or, where a change keeps the whole source, stayed whole.
    const bool kept = GetParam().removal_keeps_all;
    EXPECT_EQ(peer_->get(source + "/a.txt"), kept ? std::optional<std::string>("a") : std::nullopt);
    EXPECT_EQ(peer_->get(source + "/sub/b.txt"), kept ? std::optional<std::string>("bb") : std::nullopt);
  }
}

// A move by copying, built from the back end's record of its source and its guarded removal: the
// source goes once the copy is whole and the source is proved unchanged; a failed copy or a change
// during the copy keeps every entry of it.
TEST_P(BackEndContract, MovesByCopyingAndRemovesTheSourceOnlyWhenItStayedAsRecorded) {
  struct Case {
    const char* folder;
    const char* late;     // what another client adds while the copy runs; null for nothing
    const char* failure;  // what the copy answers; null when it succeeds
    const char* said;     // the start of the move's answer; null for success
  };
  const Case cases[] = {
      {"whole", nullptr, nullptr, nullptr},
      {"changed", "sub/late.txt", nullptr, "Copied to elsewhere, but original kept: "},
      {"failed", nullptr, "no room left", "no room left"},
  };
  const transfer::MoveTexts texts{"cannot move: ", "Copied to elsewhere, but original kept: ",
                                  "copied to elsewhere, but the original could not be removed: "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string source = at(c.folder);
    ASSERT_NO_FATAL_FAILURE(make_source(source));
    int copies = 0;
    auto copy = [&]() -> Result<void> {
      ++copies;
      if (c.late) peer_->put(source + "/" + c.late, "late");
      if (c.failure) return fail(Error(c.failure));
      return {};
    };

    auto moved = transfer::move_by_copy(*fs_, source, true, copy, texts, {});
    EXPECT_EQ(copies, 1);
    if (!c.said) {
      EXPECT_EQ(error_of(moved), "ok");
      EXPECT_FALSE(fs_->exists(source, {}));
      EXPECT_EQ(peer_->get(source + "/a.txt"), std::nullopt);
      continue;
    }
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message.starts_with(c.said)) << moved.error().message;
    EXPECT_EQ(peer_->get(source + "/a.txt"), "a");
    EXPECT_EQ(peer_->get(source + "/sub/b.txt"), "bb");
    if (c.late) {
      EXPECT_EQ(peer_->get(source + "/" + c.late), "late");
    }
  }
}

TEST_P(BackEndContract, RefusesWhatItCannotDoWithItsOwnMessage) {
  ASSERT_EQ(error_of(write(at("f.txt"), "text")), "ok");

  auto linked = fs_->symlink(at("f.txt"), at("link"), {});
  if (const char* refusal = GetParam().link_refusal) {
    EXPECT_EQ(error_of(linked), refusal);
    EXPECT_EQ(listed(folder_), (std::vector<std::string>{"f.txt f 4"}));
  } else {
    ASSERT_EQ(error_of(linked), "ok");
    EXPECT_EQ(show(fs_->read_link(at("link"), {})), at("f.txt"));
  }

  EXPECT_EQ(fs_->capabilities(at("f.txt")).permissions, GetParam().mode_refusal == nullptr);
  auto moded = fs_->set_mode(at("f.txt"), 0600, {});
  if (const char* refusal = GetParam().mode_refusal) {
    EXPECT_EQ(error_of(moded), refusal);
  } else {
    ASSERT_EQ(error_of(moded), "ok");
    auto file = fs_->meta(at("f.txt"), {});
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->mode.value_or(0) & 07777, 0600u);
  }
  EXPECT_EQ(peer_->get(at("f.txt")), "text");
}

INSTANTIATE_TEST_SUITE_P(EveryBackEnd, BackEndContract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// ---- Swaps on SFTP ---------------------------------------------------------------------------------
// Another user of the server swaps a folder for a link to the user's private folder while the back end
// removes or writes below it; afterwards the private folder is exactly as it was (find's view of it).
// Each removal path runs on a server that gives a shell (removal on the server) and on one that serves
// SFTP alone. The swaps are made by this process, which is the server's only user here.

struct SwapServer {
  const char* name;
  const char* alias;
};

void PrintTo(const SwapServer& server, std::ostream* out) { *out << server.name; }

// Runs `act` once, on a thread of its own, as soon as an entry of `folder` is deleted.
class AtFirstDeletion {
 public:
  AtFirstDeletion(const fs::path& folder, std::function<void()> act) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_DELETE) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
    thread_ = std::thread([this, act = std::move(act)] {
      pollfd p{fd_, POLLIN, 0};
      while (!done_) {
        if (::poll(&p, 1, 20) <= 0) continue;
        act();
        fired_ = true;
        return;
      }
    });
  }
  ~AtFirstDeletion() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool fired() const { return fired_; }

 private:
  int fd_;
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

class SftpSwaps : public ::testing::TestWithParam<SwapServer> {
 protected:
  static void SetUpTestSuite() { operations::install_move_stamps(); }

  void SetUp() override {
    server_ = std::make_unique<testing::SshServer>(
        kScratch / ("swaps-sshd-" + std::to_string(::getpid()) + "-" + GetParam().name));
    server_->enter();
    auto connected = ssh::RemoteSSHFS::connect({GetParam().alias, "127.0.0.1", "", 22, std::nullopt}, {});
    ASSERT_TRUE(connected) << connected.error().message;
    sftp_ = *connected;
    share_ = server_->remote / "share";
    victim_ = server_->remote / "private";
    fs::create_directories(share_);
    ::chmod(share_.c_str(), 0777);
    write(victim_ / "papers/secret.txt", "secret");
    write(victim_ / "papers/inner/key.txt", "key");
    ::chmod(victim_.c_str(), 0700);
  }
  void TearDown() override {
    if (sftp_) sftp_->close();
    sftp_.reset();
    server_.reset();
  }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A folder anyone may change, holding `files` files and sub/ (with files of its own and a folder).
  static void shared_tree(const fs::path& folder, int files) {
    for (int i = 0; i < files; ++i) write(folder / ("f" + std::to_string(i) + ".txt"), "theirs");
    for (int i = 0; i < 20; ++i) write(folder / "sub" / ("s" + std::to_string(i) + ".txt"), "theirs");
    write(folder / "sub/deeper/d.txt", "theirs");
    capture("chmod -R a+rwX " + quoted(folder.string()));
  }
  // What the user's private folder holds, as find sees it (type, inode, size, time, mode, path).
  std::string private_files() const {
    return capture("cd " + quoted(victim_.string()) + " && find . -printf '%y %i %s %T@ %m %p\\n' | LC_ALL=C sort");
  }
  // The other user puts a link to `target` in place of `folder`, keeping the folder aside.
  static void swap_for_link(const fs::path& folder, const fs::path& target) {
    fs::rename(folder, folder.string() + ".aside");
    fs::create_symlink(target, folder);
  }

  std::unique_ptr<testing::SshServer> server_;
  std::shared_ptr<ssh::RemoteSSHFS> sftp_;
  fs::path share_, victim_;
};

// Deleting another user's folder while its owner swaps its subfolder for a link at the first deletion:
// the link is never followed. Either the whole folder went, or the answer names what stayed.
TEST_P(SftpSwaps, DeletingATreeNeverFollowsASubfolderSwappedForALink) {
  const fs::path theirs = share_ / "theirs";
  shared_tree(theirs, 300);
  const std::string before = private_files();
  Result<void> deleted;
  {
    AtFirstDeletion swap(theirs, [&] { swap_for_link(theirs / "sub", victim_); });
    deleted = sftp_->delete_item(theirs.string(), true, {});
    ASSERT_TRUE(swap.fired());
  }
  EXPECT_EQ(private_files(), before);
  if (deleted) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(theirs)));
  } else {
    EXPECT_NE(deleted.error().message.find(theirs.string()), std::string::npos) << deleted.error().message;
  }
}

// An archive's work folder on the server: the other user renames it aside, puts a folder of their own
// under its name and swaps that folder's sub/ for a link when the removal starts.
TEST_P(SftpSwaps, RemovingAWorkFolderThatWasReplacedNeverFollowsALink) {
  const fs::path work = share_ / ".tovrel-archive-swapped";
  ASSERT_EQ(error_of(sftp_->create_private_dir(work.string(), {})), "ok");
  EXPECT_EQ(capture("stat -c %a " + quoted(work.string())), "700\n");
  fs::rename(work, work.string() + ".aside");
  shared_tree(work, 300);
  const std::string before = private_files();
  {
    AtFirstDeletion swap(work, [&] { swap_for_link(work / "sub", victim_); });
    (void)sftp_->delete_item(work.string(), true, {});  // whatever it answers, the link is not followed
    ASSERT_TRUE(swap.fired());
  }
  EXPECT_EQ(private_files(), before);
}

// A move from the server: the user's private folder holds a copy (cp -a) of the source's tree, and the
// other user swaps a parent of the source for a link to it while the copy runs. The source's removal
// stops: the private copy and the real source stay, and the move says the original was kept.
TEST_P(SftpSwaps, AMovedSourceWhoseParentWasSwappedIsKept) {
  const fs::path l1 = share_ / "att/l1", source = l1 / "l2/tree";
  write(source / "a.txt", "a");
  write(source / "sub/b.txt", "bb");
  capture("chmod -R a+rwX " + quoted((share_ / "att").string()) + " && mkdir -p " + quoted((victim_ / "l2").string()) +
          " && cp -a " + quoted(source.string()) + " " + quoted((victim_ / "l2").string()));
  const std::string before = private_files();
  const transfer::MoveTexts texts{"cannot move: ", "Copied to elsewhere, but original kept: ",
                                  "copied to elsewhere, but the original could not be removed: ", true};
  auto copy = [&]() -> Result<void> {
    swap_for_link(l1, victim_);
    return {};
  };
  auto moved = transfer::move_by_copy(*sftp_, source.string(), true, copy, texts, {});
  EXPECT_EQ(private_files(), before);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message.starts_with(texts.kept)) << moved.error().message;
  EXPECT_EQ(testing::read_file(share_ / "att/l1.aside/l2/tree/a.txt"), "a");
  EXPECT_EQ(testing::read_file(share_ / "att/l1.aside/l2/tree/sub/b.txt"), "bb");
}

// Writing into a folder whose parent was swapped for a link: nothing is made there, by any of the ways
// a copy or an upload makes entries.
TEST_P(SftpSwaps, NothingIsMadeInAFolderWhoseParentWasSwapped) {
  struct Case {
    const char* name;
    std::function<Result<void>(const std::string& path)> make;
  };
  const Case cases[] = {
      {"upload",
       [&](const std::string& path) -> Result<void> {
         auto opened = TRY(sftp_->get_controlled_writer(path, {}));
         const std::string text = "uploaded";
         TRY(opened.first->write(std::as_bytes(std::span(text)), {}));
         return opened.first->shutdown({});
       }},
      {"folder", [&](const std::string& path) { return sftp_->create_dir(path, {}); }},
      {"work-folder", [&](const std::string& path) { return sftp_->create_private_dir(path, {}); }},
      {"copy-on-server",
       [&](const std::string& path) {
         return sftp_->copy_file((share_ / "kept.txt").string(), path, vfs::Progress::make(), {});
       }},
  };
  write(share_ / "kept.txt", "a file of the server");
  fs::create_directories(share_ / "att/l1/l2");
  fs::create_directories(victim_ / "l2");
  capture("chmod -R a+rwX " + quoted((share_ / "att").string()));
  const std::string before = private_files();
  swap_for_link(share_ / "att/l1", victim_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(error_of(c.make((share_ / "att/l1/l2" / c.name).string())), "ok");
    EXPECT_EQ(private_files(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(ShellOrNot, SftpSwaps,
                         ::testing::Values(SwapServer{"shell", testing::SshServer::kAlias},
                                           SwapServer{"sftp_only", testing::SshServer::kSftpOnly}),
                         [](const ::testing::TestParamInfo<SwapServer>& row) { return std::string(row.param.name); });

// ---- Another user's swaps on the local disk ---------------------------------------------------------
// Each removal path and each work entry runs while another user (uid 65534, through setpriv) swaps a
// subfolder, a parent or the work folder for a link to the user's private folder, or renames the work
// folder aside and puts the user's own project folder under its name, at the moment an inotify watch
// tells it the step has begun (the first deletion, or the work folder's making). Whatever the answer,
// the user's files are all still there afterwards, as `find` sees them.

using testing::local_uri;
using testing::quoted;

class LocalSwaps : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    shared = folder / "shared";
    secret = work / "private";
    watch_dir = work / "watch";
    // A shared folder everyone may write in, without the sticky bit.
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    fs::create_directories(watch_dir);
    ::chmod(watch_dir.c_str(), 0777);
    testing::write(secret / "keep-key", "private key");
    testing::write(secret / "sub/keep-notes", std::string(5000, 'n'));
    ::chmod(secret.c_str(), 0700);
  }
  void TearDown() override {
    stop_watch();
    HeadlessTest::TearDown();
  }

  // Runs `command` with sh; a failing one is a test failure.
  void sh(const std::string& command) {
    int status = -1;
    auto said = testing::capture(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << said;
  }
  // Runs `script` in `shared` as the other user.
  void as_other(const std::string& script) {
    sh("cd " + quoted(shared.string()) + " && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
       quoted(script));
  }
  // A tree of the other user's in the shared folder: 300 files and sub/ with a few more, all open to
  // everyone.
  void others_tree(const std::string& name) {
    as_other("mkdir -m 777 " + name + " " + name + "/sub && for i in $(seq 300); do echo $i > " + name +
             "/f$i; done && for i in 1 2 3; do echo $i > " + name + "/sub/s$i; done");
  }
  // The other user watches `events` on `watched` (with the folders below it when `recursive`); at the
  // first event on a name matching the shell pattern `pattern`, runs `action` in the shared folder once,
  // with the name in $f.
  void watch(const std::string& events, const fs::path& watched, bool recursive, const std::string& pattern,
             const std::string& action) {
    const fs::path ready = watch_dir / "ready", done = watch_dir / "done";
    std::string e;
    for (std::size_t at = 0; at < events.size();) {
      auto end = events.find(' ', at);
      if (end == std::string::npos) end = events.size();
      e += " -e " + events.substr(at, end - at);
      at = end + 1;
    }
    const std::string pipeline =
        "inotifywait -m" + std::string(recursive ? " -r" : "") + e + " --format '%f' " + quoted(watched.string()) +
        " 2>" + quoted(ready.string()) + " | while read -r f; do case \"$f\" in " + pattern + ") cd " +
        quoted(shared.string()) + " && { " + action + "; } ; touch " + quoted(done.string()) + "; exit 0;; esac; done";
    auto started = testing::capture("setsid setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
                                    quoted(pipeline) + " >/dev/null 2>&1 & echo $!");
    watcher = started.substr(0, started.find('\n'));
    ASSERT_TRUE(
        testing::eventually([&] { return testing::read_file(ready).find("Watches established") != std::string::npos; },
                            std::chrono::seconds(60)));
  }
  bool swapped() const { return fs::exists(watch_dir / "done"); }
  void stop_watch() {
    if (watcher.empty()) return;
    (void)testing::capture("kill -- -" + watcher + " 2>/dev/null");
    watcher.clear();
    fs::remove(watch_dir / "done");
    fs::remove(watch_dir / "ready");
  }

  // The user's files wherever they are now under the test's folder: every "keep-*" file's name and size.
  std::string kept() const {
    return testing::capture("find " + quoted(work.string()) +
                            " -name 'keep-*' -type f -printf '%f %s\\n' 2>/dev/null | sort");
  }
  // The private folder as `find` sees it.
  std::string private_listing() const {
    return testing::capture("cd " + quoted(secret.string()) + " && find . -printf '%y %p %s %m\\n' | sort");
  }

  // Opens `dir` in the left tab; the arguments of a command on the entries `names` there.
  void open(const fs::path& dir) {
    if (tab.empty()) tab = ok("init_state")["left_pane"]["tabs"][0]["id"];
    ok("change_dir", {{"paneId", "left"}, {"tabId", tab}, {"newPath", local_uri(dir)}, {"onUpdate", "ch"}});
  }
  Json on_tab(std::vector<std::string> names, Json args) const {
    args["paneId"] = "left";
    args["tabId"] = tab;
    args["fileNames"] = std::move(names);
    args["opId"] = "swap-" + std::to_string(++ops);
    return args;
  }

  fs::path shared, secret, watch_dir;
  std::string watcher, tab;
  mutable int ops = 0;
};

// What the other user does when a work folder appears: renames it aside and renames the user's
// project folder (which it could not delete) to the work folder's name.
constexpr const char* kProjectUnderWorkName = "mv \"$f\" \"aside-$f\" && mv project \"$f\"";

TEST_F(LocalSwaps, NoRemovalOrWorkEntryFollowsAnotherUsersSwap) {
  // The other user's folder holding 300 files, whose sub/ becomes a link at the first deletion, for
  // the work folders that get a decoy under their names.
  const std::string decoy_under_work_name =
      "mv \"$f\" \"aside-$f\" && cp -a decoy \"$f\" && rm -rf \"$f/sub\" && ln -s " + secret.string() + " \"$f/sub\"";
  struct Row {
    const char* name;
    std::function<void()> scene;  // what is there before
    std::function<void()> act;    // starts the other user's watch and acts
  };
  const fs::path src = folder / "src";
  auto project = [&] {
    testing::write(shared / "project/keep-main.c", "int main() {}");
    testing::write(shared / "project/src/keep-lib.c", std::string(3000, 'l'));
  };
  const Location tree(local_uri(shared / "att/l1/l2/tree"));
  std::optional<vfs::MoveSnapshot> snapshot;
  const Row rows[] = {
      {"delete of a tree", [&] { others_tree("victim"); },
       [&] {
         watch("delete", shared / "victim", true, "*",
               "mv victim/sub victim/sub-gone; ln -s " + secret.string() + " victim/sub");
         (void)backend->router->delete_item(Location(local_uri(shared / "victim")), true, {});
       }},
      {"a move's source removal",
       [&] {
         as_other("mkdir -m 777 -p att/l1/l2");
         sh("mkdir -p " + quoted((shared / "att/l1/l2/tree/sub").string()) + " && cd " +
            quoted((shared / "att/l1/l2/tree").string()) +
            " && for i in $(seq 300); do echo $i > f$i; done && echo s > sub/s1");
         // The private folder holds a copy of the tree where the link will lead.
         sh("mkdir -p " + quoted((secret / "l2").string()) + " && cp -a " +
            quoted((shared / "att/l1/l2/tree").string()) + " " + quoted((secret / "l2").string()) + " && cd " +
            quoted((secret / "l2/tree").string()) + " && for f in f*; do mv $f keep-$f; done");
         auto taken = backend->router->prepare_move_removal(tree, {});
         ASSERT_TRUE(taken) << taken.error().message;
         snapshot = std::move(*taken);
       },
       [&] {
         watch("delete", shared / "att/l1/l2/tree", true, "*",
               "mv att/l1 att/l1-gone; ln -s " + secret.string() + " att/l1");
         (void)backend->router->remove_moved(tree, true, *snapshot, {});
       }},
      {"replacement",
       [&] {
         make_trash();
         project();
         fs::create_directories(src);
         sh("head -c 30M /dev/urandom > " + quoted((src / "payload.bin").string()));
         testing::write(shared / "payload.bin", "the old version");
         open(src);
       },
       [&] {
         watch("create moved_to", shared, false, ".tovrel-*", kProjectUnderWorkName);
         (void)call(
             "transfer_items",
             on_tab({"payload.bin"}, {{"destPath", local_uri(shared)}, {"operation", "copy"}, {"policy", "replace"}}));
       }},
      {"archive creation",
       [&] {
         others_tree("decoy");
         testing::write(shared / "proj/readme", std::string(20 << 20, 'r'));
         open(shared);
       },
       [&] {
         watch("create", shared, false, ".tovrel-*", decoy_under_work_name);
         (void)call("create_archive",
                    on_tab({"proj"},
                           {{"name", "out.tar"}, {"format", "tar"}, {"policy", "keep_both"}, {"password", nullptr}}));
       }},
      {"compression",
       [&] {
         others_tree("decoy");
         testing::write(shared / "proj/readme", std::string(20 << 20, 'r'));
         open(shared);
       },
       [&] {
         watch("create", shared, false, ".tovrel-*", decoy_under_work_name);
         (void)call("compress_folders", on_tab({"proj"}, {{"format", "tar"}, {"password", nullptr}}));
       }},
      {"PDF reduction",
       [&] {
         project();
         testing::write(shared / "doc.pdf", testing::bar_pdf());
         open(shared);
       },
       [&] {
         watch("create", shared, false, ".tovrel-*", kProjectUnderWorkName);
         (void)call("reduce_pdfs", on_tab({"doc.pdf"}, {{"quality", "screen"}}));
       }},
      {"extraction",
       [&] {
         others_tree("decoy");
         sh("mkdir -p " + quoted((src / "pack").string()) + " && head -c 20M /dev/urandom > " +
            quoted((src / "pack/big").string()) + " && cd " + quoted(src.string()) + " && bsdtar -cf " +
            quoted((shared / "pack.tar").string()) + " pack");
         open(shared);
       },
       [&] {
         watch("create", shared, false, ".tovrel-*", decoy_under_work_name);
         (void)call("extract_archives", on_tab({"pack.tar"}, {{"mode", "here"}}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(row.scene());
    const std::string private_before = private_listing(), kept_before = kept();
    ASSERT_NO_FATAL_FAILURE(row.act());
    EXPECT_TRUE(testing::eventually([&] { return swapped(); }, std::chrono::seconds(30)))
        << "the other user never acted";
    stop_watch();
    EXPECT_EQ(private_listing(), private_before);
    EXPECT_EQ(kept(), kept_before);
    sh("rm -rf " + quoted(shared.string()) + "/* " + quoted(shared.string()) + "/.tovrel-* " + quoted(src.string()) +
       " " + quoted((secret / "l2").string()));
  }
}

}  // namespace
}  // namespace tovrel::router::backend_contract_test
