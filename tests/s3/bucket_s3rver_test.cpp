// An s3:// location against a real S3 server (s3rver on a loopback port, which honours the conditions
// S3 honours): listings and metadata of what curl put there, create-only uploads, deletions bound to an
// entity tag, the clean-up of this connection's own output, and copies and moves inside the bucket,
// every change cross-checked with curl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/sha256.hpp"
#include "operations/stamps.hpp"
#include "s3/bucket_fs.hpp"
#include "s3rver_peer.hpp"
#include "support/shown.hpp"
#include "support/wait.hpp"
#include "support/watched_upload.hpp"

namespace tovrel::s3::bucket_s3rver_test {
namespace {

namespace fs = std::filesystem;
// "ok", or the failure's message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message;
}
using tovrel::testing::S3rverPeer;

constexpr const char* kPreconditionFailed =
    "S3: HTTP 412 (PreconditionFailed): Destination already exists or the object changed. No overwrite was "
    "attempted.";

class BucketOnS3rver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new S3rverPeer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("s3rver-bucket-" + std::to_string(::getpid())),
                           {"listing", "writes", "deletes", "cleanup", "copies", "moves", "races", "progress"});
    operations::install_move_stamps();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static std::shared_ptr<BucketFS> bucket(const std::string& name, const std::string& prefix = "",
                                          std::optional<int> port = std::nullopt) {
    auth::Credentials c;
    c.connection.endpoint = port ? "http://127.0.0.1:" + std::to_string(*port) + "/" : peer_->endpoint();
    c.connection.bucket = name;
    c.connection.region = "us-east-1";
    c.connection.prefix = prefix;
    c.connection.access_key = S3rverPeer::kAccessKey;
    c.secret_key = S3rverPeer::kSecretKey;
    auto made = BucketFS::connect(std::move(c));
    if (!made) throw std::runtime_error(made.error().message);
    return *made;
  }
  static void put(const std::string& target, const std::string& body) {
    ASSERT_EQ(peer_->curl("PUT", target, body), 200) << target;
  }
  static std::string content(const std::string& target) { return peer_->content(target); }
  // Every key of the bucket, as curl's listing... as our listing without delimiter gives them.
  static std::string keys(BucketFS& b) {
    auto all = b.client().objects("/", std::nullopt, {});
    if (!all) return "error: " + all.error().message;
    std::string out;
    for (const auto& o : *all) out += (out.empty() ? "" : " ") + o.key;
    return out;
  }
  static Result<void> write(BucketFS& b, const std::string& path, const std::string& text) {
    auto writer = TRY(b.get_writer(path, {}));
    TRY(writer->write(std::as_bytes(std::span(text)), {}));
    return writer->shutdown({});
  }
  static std::string read(BucketFS& b, const std::string& path) {
    auto reader = b.get_reader(path, {});
    if (!reader) return "error: " + reader.error().message;
    std::string out;
    std::array<std::byte, 4> piece;  // small pieces: a read spans the body's pieces
    while (true) {
      auto n = (*reader)->read(piece, {});
      if (!n) return "error: " + n.error().message;
      if (*n == 0) return out;
      out.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
  }
  static std::string names(const Result<std::vector<vfs::FileMeta>>& listed) {
    if (!listed) return "error: " + listed.error().message;
    std::string out;
    for (const auto& m : *listed) out += (out.empty() ? "" : ", ") + m.name + (m.is_dir ? "/" : "");
    return out;
  }

  static S3rverPeer* peer_;
};

S3rverPeer* BucketOnS3rver::peer_ = nullptr;

// The real transport, with a step of the test's run before each request is sent: what another client
// does at that moment, or a failure in the request's place.
class Interleaved final : public remote::Transport {
 public:
  using Step = std::function<Result<void>(const remote::HttpRequest&)>;
  // Changes the answer's header fields as the request's server might have sent them.
  using Rewrite = std::function<void(const remote::HttpRequest&, std::vector<remote::HttpHeader>&)>;
  Interleaved(std::shared_ptr<remote::Transport> real, Step step, Rewrite rewrite)
      : real_(std::move(real)), step_(std::move(step)), rewrite_(std::move(rewrite)) {}
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token stop) override {
    TRY(step_(request));
    remote::HttpRequest sent{request.method, request.url, request.headers, {}};
    remote::HttpResponse answer = TRY(real_->execute(std::move(request), std::move(stop)));
    if (!rewrite_ || sent.method != "HEAD") return answer;
    std::vector<remote::HttpHeader> headers = answer.headers();
    rewrite_(sent, headers);
    return remote::HttpResponse::of_text(answer.status(), std::move(headers), "");
  }

 private:
  std::shared_ptr<remote::Transport> real_;
  Step step_;
  Rewrite rewrite_;
};

std::shared_ptr<BucketFS> interleaved(const std::string& endpoint, Interleaved::Step step,
                                      Interleaved::Rewrite rewrite = {}) {
  auth::Credentials c;
  c.connection.endpoint = endpoint;
  c.connection.bucket = "races";
  c.connection.region = "us-east-1";
  c.connection.access_key = S3rverPeer::kAccessKey;
  c.secret_key = S3rverPeer::kSecretKey;
  auto client = remote::HttpClient::create(remote::HttpSettings{kUserAgent, false}).value();
  auto transport = std::make_shared<Interleaved>(std::make_shared<remote::HttpTransport>(client), std::move(step),
                                                 std::move(rewrite));
  return std::make_shared<BucketFS>(S3FS(std::move(c), client, std::move(transport)));
}

bool names_key(const remote::HttpRequest& request, std::string_view method, std::string_view key) {
  return request.method == method && request.url.find("/races/" + std::string(key)) != std::string::npos &&
         request.url.find('?') == std::string::npos;
}

TEST_F(BucketOnS3rver, FoldersAndRecordsOfWhatWasPut) {
  for (const char* key : {"a", "a/x", "docs/", "docs/in.txt", "plain/deep/f", "plain/g", "top.txt", ".hidden"})
    put(std::string("listing/") + key, std::string(key) == "docs/" ? "" : "data");
  auto b = bucket("listing");
  EXPECT_EQ(names(b->list_dir("/", {})), "a/, docs/, plain/, .hidden, a (object), top.txt");
  EXPECT_EQ(names(b->list_dir("/docs", {})), "in.txt");
  EXPECT_EQ(names(b->list_dir("/plain/", {})), "deep/, g");

  auto file = b->meta("/docs/in.txt", {});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 4u);
  EXPECT_TRUE(file->modified);
  EXPECT_TRUE(file->identity);
  // A folder without a marker is found by its listing, and named in its canonical form.
  EXPECT_EQ(tovrel::testing::show(b->canonicalize("/plain", {})), "/plain/");
  EXPECT_EQ(tovrel::testing::show(b->canonicalize("/plain/deep", {})), "/plain/deep/");
  auto root = b->meta("/", {});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "/");
  EXPECT_TRUE(root->is_dir);

  EXPECT_EQ(error_of(b->meta("/none", {})), "S3: HTTP 404: bucket or folder not found");
  auto absent = b->entry("/none", {});
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(b->exists("/none/", {}));
  EXPECT_EQ(b->get_file_size("/top.txt", {}).value_or(0), 4u);

  // Under a key prefix the paths begin below it.
  auto prefixed = bucket("listing", "docs/");
  auto listed = prefixed->list_dir("/", {});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path.str(), "/in.txt");
}

TEST_F(BucketOnS3rver, UploadsOnlyCreate) {
  auto b = bucket("writes");
  ASSERT_EQ(error_of(write(*b, "/new.txt", "hello")), "ok");
  EXPECT_EQ(content("writes/new.txt"), "hello");
  EXPECT_EQ(read(*b, "/new.txt"), "hello");

  EXPECT_EQ(error_of(b->get_writer("/new.txt", {})), "S3: destination already exists");
  // Another client's object that appears after the check: the upload itself is refused and the object
  // stays as it was.
  EXPECT_EQ(error_of(b->client().put("/new.txt", remote::HttpBody::bytes("other"), 5, core::sha256_hex("other"), {})),
            kPreconditionFailed);
  EXPECT_EQ(content("writes/new.txt"), "hello");

  ASSERT_EQ(error_of(b->create_dir("/docs", {})), "ok");
  EXPECT_EQ(content("writes/docs/"), "");
  EXPECT_TRUE(b->client().created().etag("/docs/"));
  EXPECT_EQ(error_of(b->create_dir("/docs/", {})), "S3: destination already exists");
  ASSERT_EQ(error_of(b->create_file("/docs/empty", std::nullopt, {})), "ok");
  EXPECT_EQ(content("writes/docs/empty"), "");
  EXPECT_EQ(read(*b, "/docs/"), "error: S3: a prefix is not a file");
  EXPECT_EQ(names(b->list_dir("/", {})), "docs/, new.txt");

  // A writer dropped before its shutdown uploads nothing.
  {
    auto dropped = b->get_writer("/dropped", {});
    ASSERT_TRUE(dropped);
    ASSERT_TRUE((*dropped)->write(std::as_bytes(std::span(std::string_view("x"))), {}));
  }
  EXPECT_EQ(content("writes/dropped"), "HTTP 404");
}

TEST_F(BucketOnS3rver, DeletionsNameTheEntityTagTheySaw) {
  for (const char* key : {"f", "dir/", "dir/a", "dir/sub/b", "kept"}) put(std::string("deletes/") + key, "v1");
  auto b = bucket("deletes");
  ASSERT_EQ(error_of(b->delete_item("/f", false, {})), "ok");
  EXPECT_EQ(content("deletes/f"), "HTTP 404");

  // Replaced by someone else after we looked: the deletion is refused and the new object stays.
  auto seen = b->client().head_tagged("/kept", {});
  ASSERT_TRUE(seen && seen->etag);
  put("deletes/kept", "v2");
  EXPECT_EQ(error_of(b->client().delete_exact("/kept", *seen->etag, {})), kPreconditionFailed);
  EXPECT_EQ(content("deletes/kept"), "v2");

  ASSERT_EQ(error_of(b->delete_item("/dir", true, {})), "ok");
  EXPECT_EQ(keys(*b), "kept");
}

TEST_F(BucketOnS3rver, CleanUpRemovesOnlyThisConnectionsOutput) {
  auto b = bucket("cleanup");
  ASSERT_EQ(error_of(b->create_dir("/out", {})), "ok");
  ASSERT_EQ(error_of(write(*b, "/out/a", "1")), "ok");
  ASSERT_EQ(error_of(write(*b, "/out/sub/b", "2")), "ok");
  put("cleanup/out/foreign", "theirs");
  EXPECT_EQ(error_of(b->cleanup_created("/out", {})), "S3: concurrent objects were retained during cleanup");
  EXPECT_EQ(keys(*b), "out/foreign");
  EXPECT_FALSE(b->client().created().etag("/out/"));

  // Another connection did not create it: nothing is removed.
  put("cleanup/solo", "x");
  EXPECT_EQ(error_of(b->cleanup_created("/solo", {})),
            "S3: output ownership could not be established; no objects were removed");
  ASSERT_EQ(error_of(write(*b, "/mine", "x")), "ok");
  EXPECT_EQ(error_of(b->cleanup_created("/mine", {})), "ok");
  EXPECT_EQ(keys(*b), "out/foreign solo");
}

TEST_F(BucketOnS3rver, CopiesRunThroughTheClient) {
  for (const char* key : {"f.txt", "tree/a", "tree/in/", "tree/in/b", "bad/", "bad/x"})
    put(std::string("copies/") + key, std::string(key) == "tree/in/" ? "" : std::string("content ") + key);
  put("copies/bad/", "12345");
  auto b = bucket("copies");
  auto progress = vfs::Progress::make();
  ASSERT_EQ(error_of(b->copy_file("/f.txt", "/g.txt", progress, {})), "ok");
  EXPECT_EQ(content("copies/g.txt"), "content f.txt");

  // A folder that is only a common prefix: the copy gets a marker, inner markers stay empty objects.
  ASSERT_EQ(error_of(b->copy_file("/tree", "/copy", progress, {})), "ok");
  EXPECT_EQ(content("copies/copy/"), "");
  EXPECT_EQ(content("copies/copy/in/"), "");
  EXPECT_EQ(content("copies/copy/a"), "content tree/a");
  EXPECT_EQ(content("copies/copy/in/b"), "content tree/in/b");

  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  } refused[] = {
      {"/tree/", "/tree/x", "S3: cannot copy a prefix inside itself"},
      {"/f.txt", "/f.txt", "S3: cannot copy a prefix inside itself"},
      {"/f.txt", "/g.txt", "S3: destination already exists"},
      {"/bad", "/bad-copy", "S3: a non-empty folder marker cannot be copied as a folder"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(error_of(b->copy_file(c.from, c.to, progress, {})), c.expected);
  }
  EXPECT_EQ(content("copies/bad-copy/"), "HTTP 404");
}

TEST_F(BucketOnS3rver, MovesDeleteExactlyWhatWasCopied) {
  for (const char* key : {"f.txt", "tree/", "tree/a", "tree/in/b", "keep"})
    put(std::string("moves/") + key, std::string(key).ends_with('/') ? "" : "v1");
  auto b = bucket("moves");
  auto progress = vfs::Progress::make();
  ASSERT_EQ(error_of(b->move_item("/f.txt", "/g.txt", progress, {})), "ok");
  ASSERT_EQ(error_of(b->rename("/tree/", "/moved", {})), "ok");
  EXPECT_EQ(keys(*b), "g.txt keep moved/ moved/a moved/in/b");
  EXPECT_EQ(content("moves/moved/in/b"), "v1");

  // A snapshot of an object that was replaced afterwards deletes nothing.
  auto snapshot = b->prepare_move_removal("/keep", {});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 1u);
  put("moves/keep", "v2");
  EXPECT_EQ(error_of(b->remove_moved("/keep", false, *snapshot, {})), kPreconditionFailed);
  EXPECT_EQ(content("moves/keep"), "v2");
}

TEST_F(BucketOnS3rver, OtherClientsCannotMakeAChangeLoseData) {
  for (const char* key : {"tree/a", "tree/b", "tree/c", "pinned", "src/x"}) put(std::string("races/") + key, "v1");
  auto progress = vfs::Progress::make();

  // The third object of a folder copy cannot be read: what the copy made so far is removed again.
  auto failing = interleaved(peer_->endpoint(), [](const remote::HttpRequest& r) -> Result<void> {
    if (names_key(r, "GET", "tree/c")) return fail(Error("HTTP connection failed: Connection reset by peer"));
    return {};
  });
  auto copied = failing->copy_file("/tree/", "/copy/", progress, {});
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().message.find("S3 connection failed: HTTP connection failed: Connection reset by peer"),
            std::string::npos)
      << copied.error().message;
  EXPECT_EQ(keys(*failing), "pinned src/x tree/a tree/b tree/c");

  // A download whose object is replaced between its HEAD and its GET is refused, not mixed.
  auto replacing = interleaved(peer_->endpoint(), [](const remote::HttpRequest& r) -> Result<void> {
    if (names_key(r, "GET", "pinned")) put("races/pinned", "v2, longer");
    return {};
  });
  EXPECT_EQ(read(*replacing, "/pinned"), std::string("error: ") + kPreconditionFailed);

  // An object that appears in the source folder while a move copies it: the copy stays, and so does
  // every source object.
  auto adding = interleaved(peer_->endpoint(), [](const remote::HttpRequest& r) -> Result<void> {
    if (names_key(r, "PUT", "dst/x")) put("races/src/late", "new");
    return {};
  });
  auto moved = adding->move_item("/src/", "/dst", progress, {});
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message.starts_with("Copied to /dst, but original kept: ")) << moved.error().message;
  EXPECT_EQ(content("races/src/x"), "v1");
  EXPECT_EQ(content("races/dst/x"), "v1");

  // A server that gives weak entity tags: nothing is copied, since the source could not be deleted
  // exactly afterwards.
  auto weak = interleaved(
      peer_->endpoint(), [](const remote::HttpRequest&) -> Result<void> { return {}; },
      [](const remote::HttpRequest&, std::vector<remote::HttpHeader>& headers) {
        for (auto& h : headers)
          if (remote::ascii_iequal(h.name, "etag")) h.value = "W/" + h.value;
      });
  EXPECT_EQ(error_of(weak->move_item("/pinned", "/weak-copy", progress, {})), "S3: source deletion needs strong ETags");
  EXPECT_EQ(error_of(weak->delete_item("/pinned", false, {})),
            "S3: cannot safely delete an object without a strong ETag");
  EXPECT_EQ(content("races/weak-copy"), "HTTP 404");

  // A writer cancelled while its PUT runs removes the object the PUT made.
  std::stop_source cancel;
  auto cancelling = interleaved(peer_->endpoint(), [&cancel](const remote::HttpRequest& r) -> Result<void> {
    if (names_key(r, "PUT", "cancelled")) cancel.request_stop();
    return {};
  });
  {
    auto writer = cancelling->get_writer("/cancelled", {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(std::string_view("data"))), {}));
    EXPECT_EQ(error_of((*writer)->shutdown(cancel.get_token())), "cancelled");
  }
  EXPECT_TRUE(tovrel::testing::eventually(
      [&] { return content("races/cancelled") == "HTTP 404" && !cancelling->client().created().etag("/cancelled"); }));
}

// The count of an upload follows what the server took: the pass that hashes the spooled file before
// the PUT sends nothing, so it counts nothing. Held at a gate in front of the server the count stays
// short of the whole, and a cut upload never reads as complete.
TEST_F(BucketOnS3rver, AnUploadCountsWhatTheServerTook) {
  constexpr std::uint64_t kGate = 2 << 20, kSize = 24 << 20;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "opened");
    testing::GatedProxy proxy(peer_->port, kGate);
    auto gated = bucket("progress", "", proxy.port);
    const std::string name = cut ? "/cut.bin" : "/whole.bin";
    testing::expect_count_follows_the_server(
        proxy, kGate, [&] { return gated->get_writer(name, {}); }, kSize, 512 << 10, cut);
  }
  auto b = bucket("progress");
  auto whole = b->meta("/whole.bin", {});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size, 24u << 20);
}

}  // namespace
}  // namespace tovrel::s3::bucket_s3rver_test
