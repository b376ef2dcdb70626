// The client against a real S3 server (s3rver on a loopback port): objects put there with curl are
// listed, examined and refused as the server answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "s3/s3fs.hpp"
#include "s3rver_peer.hpp"
#include "support/shown.hpp"

namespace tovrel::s3 {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::S3rverPeer;

// One server and one set of objects serve the whole suite. The tests only read from it, so they
// can run in any order; a test that wrote to "bucket" would change the listings the others expect.
class S3rverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new S3rverPeer(fs::path(TOVREL_BUILD_DIR) / "tmp" / ("s3rver-" + std::to_string(::getpid())),
                           {"bucket", "empty"});
    // Keys are spelled percent-encoded because curl sends the target as given, and the server
    // stores them decoded: "dir/x%2By" becomes "dir/x+y". The body keeps the encoded spelling,
    // which matters wherever a size is compared.
    for (const char* key : {"top.txt", "dir/a%20b.txt", "dir/x%2By", "dir/%C3%A9", "dir/sub/deep", "dir/sub/deeper",
                            "dir/100%25", "other/k"}) {
      ASSERT_EQ(peer_->curl("PUT", "bucket/" + std::string(key), "content of " + std::string(key)), 200) << key;
    }
  }
  static void TearDownTestSuite() {
    // The peer's destructor stops the server and removes its data folder.
    delete peer_;
    peer_ = nullptr;
  }

  static auth::Credentials account(std::string bucket = "bucket", std::string prefix = "",
                                   std::string access_key = S3rverPeer::kAccessKey) {
    auth::Credentials c;
    c.connection.endpoint = peer_->endpoint();
    c.connection.bucket = std::move(bucket);
    c.connection.region = "us-east-1";
    c.connection.prefix = std::move(prefix);
    c.connection.access_key = std::move(access_key);
    c.secret_key = S3rverPeer::kSecretKey;
    return c;
  }

  // Success here does not show that the server or bucket exists: creation also succeeds for a
  // missing bucket or a dead port, and the error appears at the first request. A failed creation
  // throws, since a gtest ASSERT cannot be used in a function that returns a value.
  static S3FS connect(auth::Credentials c) {
    auto made = S3FS::create(std::move(c));
    if (!made) throw std::runtime_error(made.error().message);
    return std::move(*made);
  }

  // Flattens a listing into one comparable line, in the order received, marking folded folders:
  // "dir/(prefix) top.txt". A failure becomes text too, so a mismatch prints its message.
  static std::string keys(const Result<std::vector<Object>>& objects) {
    if (!objects) return "error: " + objects.error().message;
    std::string out;
    for (const auto& o : *objects) out += (out.empty() ? "" : " ") + o.key + (o.prefix ? "(prefix)" : "");
    return out;
  }

  static S3rverPeer* peer_;
};

S3rverPeer* S3rverTest::peer_ = nullptr;

TEST_F(S3rverTest, TheConnectionTestFindsTheBucket) {
  EXPECT_TRUE(connect(account("empty")).check({}));
  EXPECT_TRUE(connect(account()).check({}));
  S3FS missing = connect(account("no-such-bucket"));
  auto checked = missing.check({});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "S3: HTTP 404 (NoSuchBucket): Bucket or object not found.");
  // An answer of 404 is still an answer, so the session stays healthy, unlike after a refused
  // login or a failed connection.
  EXPECT_TRUE(missing.healthy());
}

TEST_F(S3rverTest, FoldersAndTreesListWhatWasPut) {
  S3FS s3 = connect(account());
  // With "/" as delimiter, deeper keys fold into one prefix entry, sorted among the objects; with
  // nullopt the whole tree is listed and no prefix entries appear.
  EXPECT_EQ(keys(s3.objects("/", "/", {})), "dir/(prefix) other/(prefix) top.txt");
  EXPECT_EQ(keys(s3.objects("/dir/", "/", {})), "dir/100% dir/a b.txt dir/sub/(prefix) dir/x+y dir/é");
  EXPECT_EQ(keys(s3.objects("/dir/", std::nullopt, {})),
            "dir/100% dir/a b.txt dir/sub/deep dir/sub/deeper dir/x+y dir/é");
  EXPECT_EQ(keys(connect(account("empty")).objects("/", "/", {})), "");

  auto listed = s3.objects("/dir/sub/", std::nullopt, {});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  const Object& deep = (*listed)[0];
  EXPECT_EQ(deep.size, std::string("content of dir/sub/deep").size());
  // The server's ETag is the body's MD5 in double quotes; md5sum prints 32 hex digits and then a
  // file name, which is cut off.
  EXPECT_EQ(deep.etag,
            "\"" + tovrel::testing::capture("printf %s 'content of dir/sub/deep' | md5sum").substr(0, 32) + "\"");
  ASSERT_TRUE(deep.modified);
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The time is in milliseconds since the epoch; a ten-minute margin catches a wrong unit or time
  // zone without depending on test speed.
  EXPECT_LT(std::abs(now - *deep.modified), 10 * 60 * 1000);
}

TEST_F(S3rverTest, APrefixedConnectionSeesOnlyItsKeys) {
  S3FS s3 = connect(account("bucket", "dir/"));
  // Paths are relative to the connection's prefix, but listed keys stay complete: "/" yields
  // "dir/x+y". native() turns such a key back into a path by dropping the prefix.
  EXPECT_EQ(keys(s3.objects("/", "/", {})), "dir/100% dir/a b.txt dir/sub/(prefix) dir/x+y dir/é");
  EXPECT_EQ(tovrel::testing::show(s3.native("dir/sub/deep")), "/sub/deep");
  auto meta = s3.head("/a b.txt", {});
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->name, "a b.txt");
  EXPECT_EQ(meta->size, std::string("content of dir/a%20b.txt").size());
}

// Six keys at two per page make three pages, the last without a token. The first request passes no
// token, and the limit of ten ends the loop if tokens never run out.
TEST_F(S3rverTest, PagesFollowTheServersTokens) {
  S3FS s3 = connect(account());
  std::vector<std::string> seen;
  std::optional<std::string> token;
  int pages = 0;
  do {
    auto page = s3.list_page("/dir/", std::nullopt, token, 2, {});
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_LE(page->objects.size(), 2u);
    for (const auto& o : page->objects) seen.push_back(o.key);
    token = page->next;
    ASSERT_LT(++pages, 10);
  } while (token);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"dir/100%", "dir/a b.txt", "dir/sub/deep", "dir/sub/deeper", "dir/x+y",
                                            "dir/é"}));
}

TEST_F(S3rverTest, HeadReadsAnObjectAndNamesAMissingOne) {
  S3FS s3 = connect(account());
  auto meta = s3.head("/dir/x+y", {});
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->name, "x+y");
  EXPECT_FALSE(meta->is_dir);
  // Measured on the encoded spelling that was uploaded: 20 bytes, where "dir/x+y" would give 18.
  EXPECT_EQ(meta->size, std::string("content of dir/x%2By").size());
  EXPECT_TRUE(meta->modified);
  auto missing = s3.head("/dir/none", {});
  ASSERT_FALSE(missing);
  // A HEAD response has no body, so there is no S3 error code to show in parentheses as there is
  // for the missing bucket.
  EXPECT_EQ(missing.error().message, "S3: HTTP 404: Bucket or object not found.");
  EXPECT_TRUE(s3.healthy());
}

TEST_F(S3rverTest, AnUnknownAccessKeyIsAnAuthenticationFailure) {
  S3FS s3 = connect(account("bucket", "", "NOBODY"));
  auto checked = s3.check({});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "S3: HTTP 403 (InvalidAccessKeyId): Authentication failed. Check the access key, secret key, region and "
            "system clock.");
  // Rejected credentials make the session unhealthy, even though the server answered.
  EXPECT_FALSE(s3.healthy());
}

TEST_F(S3rverTest, AServerThatIsNotThereIsAConnectionFailureWithoutTheAddress) {
  auth::Credentials c = account();
  // Nothing is expected to listen on port 1, so the request fails before any HTTP status exists.
  c.connection.endpoint = "http://127.0.0.1:1/";
  S3FS s3 = connect(c);
  auto checked = s3.check({});
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("S3 connection failed: HTTP connection failed: "))
      << checked.error().message;
  EXPECT_EQ(checked.error().message.find("127.0.0.1"), std::string::npos);
  EXPECT_FALSE(s3.healthy());
}

}  // namespace
}  // namespace tovrel::s3
