// The WebDAV back end against Apache mod_dav on the loopback interface: what it lists, reads and changes
// is checked on the served folder with find and curl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "support/shell.hpp"
#include "support/shown.hpp"
#include "support/watched_upload.hpp"
#include "webdav/apache_peer.hpp"
#include "webdav/fake_transport.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav::apache_test {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::credentials_for;
using testing::quoted;
using testing::read_file;

constexpr const char* kRefused412 = "WebDAV: destination already exists or the source changed (412)";

// Every path below `dir` with its type and size, as find prints it, sorted.
std::string tree(const fs::path& dir) {
  return capture("cd " + quoted(dir.string()) + " && find . -mindepth 1 -printf '%P %y %s\\n' | grep -v ' d ' ; " +
                 "cd " + quoted(dir.string()) + " && find . -mindepth 1 -type d -printf '%P/\\n' | sort");
}

std::string read_all(vfs::Reader& reader) {
  std::string out;
  std::vector<std::byte> buf(50000);
  for (;;) {
    auto n = reader.read(buf, {});
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

Result<void> upload(WebDavFS& dav, const std::string& path, const std::string& data) {
  auto writer = TRY(dav.get_writer(path, {}));
  for (std::size_t at = 0; at < data.size(); at += 70000) {
    const auto piece = std::string_view(data).substr(at, 70000);
    TRY(writer->write(std::as_bytes(std::span(piece.data(), piece.size())), {}));
  }
  return writer->shutdown({});
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The real transport to the server, which runs `before` once just ahead of the first request of one of
// `methods` sent to `trigger` (a folder's collection URL), and records every request as "METHOD url".
class HookTransport final : public remote::Transport {
 public:
  HookTransport(std::set<std::string> methods, std::string trigger, std::function<void()> before)
      : methods_(std::move(methods)), trigger_(std::move(trigger)), before_(std::move(before)) {
    auto client = MUST(remote::HttpClient::create(remote::HttpSettings{.user_agent = kUserAgent}));
    inner_ = std::make_shared<remote::HttpTransport>(std::move(client));
  }
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token stop) override {
    {
      std::lock_guard lock(mu_);
      sent.push_back(request.method + " " + request.url);
      if (before_ && methods_.contains(request.method) && request.url == trigger_) std::exchange(before_, {})();
    }
    return inner_->execute(std::move(request), std::move(stop));
  }
  std::vector<std::string> sent;

 private:
  std::mutex mu_;
  std::set<std::string> methods_;
  std::string trigger_;
  std::function<void()> before_;
  std::shared_ptr<remote::Transport> inner_;
};

// What another client's request answered: the HTTP status curl printed.
std::string other_client(const std::string& method, const std::string& url) {
  const std::string body = method == "PUT" ? " --data-binary theirs" : "";
  return capture("curl -s -o /dev/null -w '%{http_code}' -u anna:pw -X " + method + body + " " + quoted(url));
}

class WebDavApache : public ::testing::Test {
 protected:
  void SetUp() override {
    dav = apache.files() + "/dav";
    fs::create_directories(dav / "a/sub");
    std::ofstream(dav / "a/x.txt") << "hello\n";
    std::ofstream(dav / "a/sub/deep.txt") << "deep";
    std::ofstream(dav / "a/b c.txt") << "sp";
    std::ofstream(dav / "big.bin", std::ios::binary) << big;
    fs::create_directories(apache.files() + "/nolocks/a/sub");
    std::ofstream(apache.files() + "/nolocks/a/x.txt") << "hello\n";
    std::ofstream(apache.files() + "/nolocks/a/sub/deep.txt") << "deep";
    apache.start();
    server = MUST(WebDavFS::create(credentials_for(apache.url("/dav"), "anna", "pw")));
  }
  std::string leftovers() const { return capture("find " + quoted(dav.string()) + " -name '.tovrel-upload-*'"); }

  testing::ApachePeer apache{"anna", "pw"};
  fs::path dav;
  std::string big = random_bytes(700000);
  std::shared_ptr<WebDavFS> server;
};

TEST_F(WebDavApache, ListsExaminesAndReads) {
  ASSERT_TRUE(server->check({}));
  std::vector<std::string> names;
  for (const auto& e : MUST(server->list_dir("/", {}))) names.push_back(e.name + (e.is_dir ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "big.bin"}));
  names.clear();
  for (const auto& e : MUST(server->list_dir("/a", {}))) names.push_back(e.name + (e.is_dir ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"sub/", "b c.txt", "x.txt"}));
  // The listing asks for the collection URL, which Apache does not know for a file.
  EXPECT_EQ(server->list_dir("/a/x.txt", {}).error().message, "WebDAV: folder or file not found (404)");

  auto meta = MUST(server->meta("/a/x.txt", {}));
  EXPECT_EQ(meta.size, 6u);
  EXPECT_EQ(MUST(server->meta("/a", {})).is_dir, true);
  EXPECT_EQ(MUST(server->canonicalize("/a/./sub/", {})), "/a/sub");
  EXPECT_EQ(server->meta("/missing", {}).error().message, "WebDAV: folder or file not found (404)");
  EXPECT_EQ(server->canonicalize("/missing/../a/nothing", {}).error().message,
            "WebDAV: folder or file not found (404)");

  EXPECT_EQ(read_all(*MUST(server->get_reader("/a/x.txt", {}))), "hello\n");
  EXPECT_EQ(read_all(*MUST(server->get_reader("/big.bin", {}))), big);
  EXPECT_EQ(server->get_reader("/nothing", {}).error().message, "WebDAV: folder or file not found (404)");

  // An endpoint that names a file: its collection URL is unknown to Apache.
  auto file = MUST(WebDavFS::create(credentials_for(apache.url("/dav/a/x.txt"), "anna", "pw")));
  EXPECT_EQ(file->check({}).error().message, "WebDAV: folder or file not found (404)");
  EXPECT_TRUE(server->live());
}

TEST_F(WebDavApache, UploadsNeverReplaceAFile) {
  ASSERT_TRUE(server->create_dir("/new", {}));
  EXPECT_TRUE(fs::is_directory(dav / "new"));
  EXPECT_EQ(server->create_dir("/new", {}).error().message, "WebDAV: server returned HTTP 405 Method Not Allowed");

  ASSERT_TRUE(upload(*server, "/new/up.bin", big));
  EXPECT_EQ(read_file(dav / "new/up.bin"), big);
  // curl reads back what was written.
  EXPECT_EQ(capture("curl -sS -u anna:pw " + quoted(apache.url("/dav/new/up.bin")) + " | sha256sum"),
            capture("sha256sum < " + quoted((dav / "big.bin").string())));

  // Onto an existing file: the server refuses the move and the temporary file is removed.
  EXPECT_EQ(upload(*server, "/a/x.txt", "replaced").error().message, kRefused412);
  EXPECT_EQ(read_file(dav / "a/x.txt"), "hello\n");
  EXPECT_EQ(upload(*server, "/new/up.bin", "again").error().message, kRefused412);
  EXPECT_EQ(read_file(dav / "new/up.bin"), big);

  ASSERT_TRUE(server->create_file("/new/empty.txt", std::nullopt, {}));
  EXPECT_EQ(fs::file_size(dav / "new/empty.txt"), 0u);
  EXPECT_EQ(server->create_file("/new/empty.txt", std::nullopt, {}).error().message, kRefused412);
  // Into a folder that does not exist: the PUT fails and its message names the temporary path.
  const std::string nowhere = upload(*server, "/nowhere/f.txt", "x").error().message;
  EXPECT_TRUE(nowhere.starts_with(
      "WebDAV: server returned HTTP 409 Conflict; temporary upload address: /nowhere/.tovrel-upload-"))
      << nowhere;
  EXPECT_EQ(leftovers(), "");
}

TEST_F(WebDavApache, MovesCopiesAndDeletes) {
  ASSERT_TRUE(server->rename("/a/x.txt", "/a/y.txt", {}));
  EXPECT_FALSE(fs::exists(dav / "a/x.txt"));
  EXPECT_EQ(read_file(dav / "a/y.txt"), "hello\n");
  // Onto an existing file: both stay as they were.
  EXPECT_EQ(server->rename("/a/y.txt", "/a/b c.txt", {}).error().message, kRefused412);
  EXPECT_EQ(read_file(dav / "a/y.txt"), "hello\n");
  EXPECT_EQ(read_file(dav / "a/b c.txt"), "sp");
  EXPECT_EQ(server->rename("/a", "/a/sub/a", {}).error().message, "WebDAV: cannot move a folder inside itself");
  EXPECT_EQ(server->rename("/gone", "/z", {}).error().message, "WebDAV: folder or file not found (404)");

  // A folder is moved with its members.
  const std::string before = tree(dav / "a/sub");
  ASSERT_TRUE(server->move_item("/a/sub", "/moved", vfs::Progress::make(), {}));
  EXPECT_EQ(tree(dav / "moved"), before);
  EXPECT_FALSE(fs::exists(dav / "a/sub"));

  // A copy runs through the client: the tree arrives whole, the original stays.
  ASSERT_TRUE(server->copy_file("/a", "/copy of a", vfs::Progress::make(), {}));
  EXPECT_EQ(tree(dav / "copy of a"), tree(dav / "a"));
  EXPECT_EQ(read_file(dav / "copy of a/y.txt"), "hello\n");
  ASSERT_TRUE(server->copy_file("/big.bin", "/moved/big copy.bin", nullptr, {}));
  EXPECT_EQ(read_file(dav / "moved/big copy.bin"), big);
  EXPECT_EQ(server->copy_file("/a", "/a/inner", vfs::Progress::make(), {}).error().message,
            "WebDAV: cannot copy a folder inside itself");
  EXPECT_FALSE(server->copy_file("/a/y.txt", "/moved/deep.txt", vfs::Progress::make(), {}));
  EXPECT_EQ(read_file(dav / "moved/deep.txt"), "deep");

  ASSERT_TRUE(server->delete_item("/copy of a", true, {}));
  EXPECT_FALSE(fs::exists(dav / "copy of a"));
  ASSERT_TRUE(server->delete_item("/a/y.txt", false, {}));
  EXPECT_FALSE(fs::exists(dav / "a/y.txt"));
  EXPECT_EQ(server->delete_item("/", true, {}).error().message,
            "WebDAV: the connection's root folder cannot be changed");
  EXPECT_TRUE(fs::exists(dav / "big.bin"));
  EXPECT_EQ(leftovers(), "");
}

TEST_F(WebDavApache, RemovingAMovedTreeKeepsWhatOthersAddedOrChanged) {
  // The record is taken when the move's copy begins; another client then adds one file and rewrites
  // another before the source is removed.
  const auto record = MUST(server->prepare_move_removal("/a", {}));
  std::ofstream(dav / "a/sub/new.txt") << "theirs";
  std::ofstream(dav / "a/x.txt") << "rewritten by someone else\n";
  auto removed = server->remove_moved("/a", true, record, {});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message,
            "/a/sub/new.txt changed since its metadata was captured; leave it intact and review the change before "
            "retrying; original kept (with 1 more changed or new entries)");
  // Only the untouched entries went; the folders that hold what stays are there too.
  EXPECT_EQ(capture("cd " + quoted((dav / "a").string()) + " && find . -mindepth 1 -printf '%P %y\\n' | sort"),
            "sub d\nsub/new.txt f\nx.txt f\n");
  EXPECT_EQ(read_file(dav / "a/x.txt"), "rewritten by someone else\n");

  // A record of an untouched tree removes all of it, and an interrupted copy's output goes the same way.
  ASSERT_TRUE(server->remove_moved("/a", true, MUST(server->prepare_move_removal("/a", {})), {}));
  EXPECT_FALSE(fs::exists(dav / "a"));
  ASSERT_TRUE(server->remove_moved("/big.bin", false, MUST(server->prepare_move_removal("/big.bin", {})), {}));
  EXPECT_FALSE(fs::exists(dav / "big.bin"));
}

// Another client adds an entry to a folder of the moved tree at the last moment: just before that
// folder's removal begins (its LOCK, or its DELETE where none is sent). The entry stays on the server
// and the answer names it; the folder is unlocked again, so the other client can go on writing there.
TEST_F(WebDavApache, AFolderKeepsWhatAnotherClientAddsJustBeforeItsRemoval) {
  struct Case {
    const char* name;
    const char* folder;  // whose removal the other client comes just before
    const char* method;  // what the other client sends
    const char* late;    // and where
    const char* left;    // what stays of /a, as find prints it
  };
  const Case cases[] = {
      {"file in the moved folder", "/a/", "PUT", "/a/late.txt", "a d\na/late.txt f\n"},
      {"file in a subfolder", "/a/sub/", "PUT", "/a/sub/late.txt", "a d\na/sub d\na/sub/late.txt f\n"},
      {"empty subfolder", "/a/", "MKCOL", "/a/late/", "a d\na/late d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dav / "a");
    fs::create_directories(dav / "a/sub");
    std::ofstream(dav / "a/x.txt") << "hello\n";
    std::ofstream(dav / "a/sub/deep.txt") << "deep";
    capture("chown -R nobody:nogroup " + quoted((dav / "a").string()));
    std::string added;
    auto hook = std::make_shared<HookTransport>(std::set<std::string>{"LOCK", "DELETE"}, apache.url("/dav") + c.folder,
                                                [&] { added = other_client(c.method, apache.url("/dav") + c.late); });
    auto moved = MUST(WebDavFS::with_transport(credentials_for(apache.url("/dav"), "anna", "pw"), hook));

    auto removed = moved->remove_moved("/a", true, MUST(moved->prepare_move_removal("/a", {})), {});
    EXPECT_EQ(added, "201");
    ASSERT_FALSE(removed);
    const std::string late = std::string(c.late).substr(0, std::string(c.late).find_last_not_of('/') + 1);
    EXPECT_EQ(removed.error().message, late +
                                           " changed since its metadata was captured; leave it intact and review the "
                                           "change before retrying; original kept");
    EXPECT_EQ(capture("cd " + quoted(dav.string()) + " && find a -printf '%p %y\\n' | sort"), c.left);
    EXPECT_EQ(other_client("PUT", apache.url("/dav") + late + (std::string(c.method) == "PUT" ? "2" : "/more.txt")),
              "201");
  }
}

// A client that writes into a folder while it is checked and removed is refused (its PUT answers
// Multi-Status with 423 Locked inside): nothing it sent is lost, and the folder goes.
TEST_F(WebDavApache, AFolderBeingRemovedRefusesAnotherClientsFiles) {
  std::string added;
  auto hook = std::make_shared<HookTransport>(std::set<std::string>{"DELETE"}, apache.url("/dav/a/sub/"),
                                              [&] { added = other_client("PUT", apache.url("/dav/a/sub/late.txt")); });
  auto moved = MUST(WebDavFS::with_transport(credentials_for(apache.url("/dav"), "anna", "pw"), hook));
  auto removed = moved->remove_moved("/a", true, MUST(moved->prepare_move_removal("/a", {})), {});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(added, "207");
  EXPECT_FALSE(fs::exists(dav / "a"));
}

// A server that takes no locks keeps every emptied folder of a moved tree, and the answer says so;
// no folder is ever deleted there.
TEST_F(WebDavApache, WithoutLocksEmptiedFoldersStay) {
  auto hook = std::make_shared<HookTransport>(std::set<std::string>{}, "", nullptr);
  auto moved = MUST(WebDavFS::with_transport(credentials_for(apache.url("/nolocks"), "anna", "pw"), hook));
  auto removed = moved->remove_moved("/a", true, MUST(moved->prepare_move_removal("/a", {})), {});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message,
            "WebDAV: the server offers no locks, so the emptied folder /a was left in place; original kept");
  EXPECT_EQ(capture("cd " + quoted(apache.files() + "/nolocks") + " && find a -printf '%p %y\\n' | sort"),
            "a d\na/sub d\n");
  for (const std::string& request : hook->sent) {
    EXPECT_FALSE(request.starts_with("LOCK ")) << request;
    EXPECT_FALSE(request.starts_with("DELETE ") && request.ends_with("/")) << request;
  }
}

// The count of an upload follows what the server took, not what the client read ahead of the sending:
// held at a gate in front of the server it stays short of the whole, and a cut upload never reads as
// complete.
TEST_F(WebDavApache, AnUploadCountsWhatTheServerTook) {
  constexpr std::uint64_t kGate = 2 << 20, kSize = 24 << 20;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "opened");
    testing::GatedProxy proxy(apache.port(), kGate);
    auto gated = MUST(
        WebDavFS::create(credentials_for("http://127.0.0.1:" + std::to_string(proxy.port) + "/dav", "anna", "pw")));
    const std::string name = cut ? "/cut.bin" : "/whole.bin";
    testing::expect_count_follows_the_server(
        proxy, kGate, [&] { return gated->get_writer(name, {}); }, kSize, 512 << 10, cut);
    if (!cut) {
      EXPECT_EQ(fs::file_size(dav / "whole.bin"), kSize);
    }
  }
}

}  // namespace
}  // namespace tovrel::webdav::apache_test
