// The folder view of a bucket without a server: how listed keys become a folder's entries, the path
// algebra, and the refusals that must come before any request (the client here has no transport, so a
// request would crash the test).
#include <gtest/gtest.h>

#include "s3/bucket_fs.hpp"
#include "s3/paths.hpp"
#include "support/shown.hpp"

namespace tovrel::s3::bucket_listing_test {
namespace {

// "ok", or the failure's message.
template <class T>
std::string outcome_of(const Result<T>& r) {
  // Whatever value a success carries is dropped, so calls with different result types can share
  // one table of strings.
  return r ? "ok" : r.error().message;
}

// The prefix becomes the connection's key prefix. With the default empty one, a key and its path
// differ only by the leading slash: key "a" is path "/a".
S3FS offline(std::string prefix = "") {
  auth::Credentials c;
  c.connection.endpoint = "http://127.0.0.1:9/";
  c.connection.bucket = "bucket";
  c.connection.region = "us-east-1";
  c.connection.prefix = std::move(prefix);
  c.connection.access_key = "AK";
  c.secret_key = "SK";
  return S3FS(std::move(c), nullptr, nullptr);
}

// The default size is non-zero on purpose: a key ending in "/" counts as a folder marker only when
// the case passes size 0 itself. The time is in milliseconds since the epoch.
Object file(std::string key, std::uint64_t size = 3, std::string etag = "\"e\"") {
  return Object{std::move(key), size, std::move(etag), 1'700'000'000'000, false};
}
// A common prefix as a delimited listing reports it: the final true marks it as one, and it has
// neither an entity tag nor a time.
Object prefix(std::string key) { return Object{std::move(key), 0, std::nullopt, std::nullopt, true}; }

// "name path" for each entry, folders marked with a trailing "/" on the name.
std::string shown(const Result<std::vector<vfs::FileMeta>>& listed) {
  // A failure takes the same string form as a listing, so one expected column can hold both kinds
  // of outcome.
  if (!listed) return "error: " + listed.error().message;
  std::string out;
  for (const auto& m : *listed) {
    if (!out.empty()) out += ", ";
    out += m.name + (m.is_dir ? "/" : "") + " " + m.path.str();
  }
  return out;
}

TEST(BucketListing, KeysBecomeTheFoldersEntries) {
  S3FS client = offline("photos/");
  struct Case {
    const char* what;
    std::vector<Object> objects;
    std::string listing_prefix;
    // Compared as one string, so the order counts too: folders come before files even where the
    // file was listed first. In the clash case the key "photos/a (object)" already holds the first
    // substitute name, so the file "photos/a" becomes "a (object) (2)" while its path stays "/a".
    std::string expected;
  } cases[] = {
      {"paths leave out the connection prefix",
       {file("photos/a.jpg"), prefix("photos/2024/")},
       "photos/",
       "2024/ /2024/, a.jpg /a.jpg"},
      {"the listed folder's own marker is not an entry",
       {file("photos/docs/", 0), file("photos/docs/x")},
       "photos/docs/",
       "x /docs/x"},
      {"a marker and a common prefix of one folder show once",
       {file("photos/x/", 0), prefix("photos/x/")},
       "photos/",
       "x/ /x/"},
      {"a file named like a folder is told apart",
       {file("photos/a"), prefix("photos/a/"), file("photos/a (object)")},
       "photos/",
       "a/ /a/, a (object) /a (object), a (object) (2) /a"},
      {"a non-empty marker fails the listing",
       {file("photos/x/", 12)},
       "photos/",
       "error: S3: a non-empty object ending in '/' cannot be represented as a folder; use the provider console"},
      {"even the listed folder's own",
       {file("photos/docs/", 5)},
       "photos/docs/",
       "error: S3: a non-empty object ending in '/' cannot be represented as a folder; use the provider console"},
      {"a key deeper than one level",
       {file("photos/a/b/c")},
       "photos/a/",
       "error: S3: server ignored the folder delimiter"},
      {"a key outside the listed folder", {file("photos/b/c")}, "photos/a/", "error: S3: invalid listing prefix"},
      {"a key outside the connection prefix",
       {file("other")},
       "",
       "error: S3: object is outside the connection prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The listing prefix is a full key prefix, connection prefix included. The last case lists ""
    // under the connection prefix "photos/", so "other" passes the listing check and fails only
    // when it is turned into a path.
    EXPECT_EQ(shown(folder_entries(client, c.objects, c.listing_prefix)), c.expected);
  }
}

TEST(BucketListing, RecordsCarryTheEntityTagAsIdentity) {
  S3FS client = offline();
  auto listed = folder_entries(client, {file("a", 3, "\"one\""), file("b", 3, "\"two\""), prefix("c/")}, "");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // The folder was passed last but sorts first, which puts "a" at index 1 and "b" at index 2.
  const auto& folder = (*listed)[0];
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.identity);
  EXPECT_FALSE(folder.modified);
  EXPECT_EQ((*listed)[1].identity, etag_identity("\"one\""));
  // Both files have the same size and time, so only their tags can tell the identities apart.
  EXPECT_NE((*listed)[1].identity, (*listed)[2].identity);
  EXPECT_EQ((*listed)[1].modified, 1'700'000'000'000);
}

TEST(BucketListing, PathAlgebra) {
  BucketFS bucket(offline());
  // Folds the three outcomes into one string: a failure, no parent at all (the root), or the
  // parent's path. A parent comes back in folder form, with its trailing slash.
  auto parent = [&](const std::string& p) {
    auto up = bucket.parent(p, {});
    if (!up) return "error: " + up.error().message;
    return up->value_or("none");
  };
  EXPECT_EQ(parent("/a/b.txt"), "/a/");
  EXPECT_EQ(parent("/a/b/c"), "/a/b/");
  EXPECT_EQ(parent("/a/b/c/"), "/a/b/");
  EXPECT_EQ(parent("/a"), "/");
  EXPECT_EQ(parent("/"), "none");
  EXPECT_TRUE(parent("/a//b").starts_with("error: S3: keys with empty"));

  // The trailing slash decides: "/a/" is a folder and holds "/a/b", while "/a" names a single
  // object and holds only itself.
  EXPECT_TRUE(bucket.is_within("/a/b", "/a/"));
  EXPECT_FALSE(bucket.is_within("/a/b", "/a"));
  EXPECT_TRUE(bucket.is_within("/a", "/a"));
  EXPECT_EQ(tovrel::testing::show(bucket.join("/a/", "b c")), "/a/b c");
  EXPECT_EQ(tovrel::testing::show(bucket.join("/a/", "..")).substr(0, 7), "error: ");
  // A crumb keeps the form of the path it stands for: the last one has no slash when the given
  // path had none, and the folders above it end in one.
  EXPECT_EQ(bucket.crumbs("/a/b").back().path, "/a/b");
  EXPECT_EQ(bucket.crumbs("/a/b/")[1].path, "/a/");

  auto places = bucket.places({});
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0], (vfs::Place{"home", "bucket", "/"}));
  const auto caps = bucket.capabilities("/");
  EXPECT_TRUE(caps.write && caps.preview);
  // One flag that turns true fails the whole expression, and the report does not say which.
  EXPECT_FALSE(caps.trash || caps.restore_trash || caps.replace || caps.open_external || caps.terminal || caps.shell ||
               caps.permissions || caps.rename);
}

TEST(BucketListing, RefusalsComeBeforeAnyRequest) {
  BucketFS bucket(offline());
  const S3FS& client = bucket.client();
  struct Case {
    const char* what;
    // Filled while the table is being built, so every call has run before the loop starts. A call
    // that did reach the missing transport would crash here, before any trace names its case.
    std::string result;
    const char* expected;
  } cases[] = {
      {"weak entity tag", outcome_of(client.delete_exact("/a", "W/\"x\"", {})),
       "S3: cannot safely delete an object without a strong ETag"},
      {"empty entity tag", outcome_of(client.delete_exact("/a", "", {})),
       "S3: cannot safely delete an object without a strong ETag"},
      {"delete the root", outcome_of(bucket.delete_item("/", true, {})), "S3: the connection root cannot be deleted"},
      {"create the root", outcome_of(bucket.create_dir("/", {})), "S3: the connection root cannot be changed"},
      {"clean the root", outcome_of(bucket.cleanup_created("/", {})), "S3: refusing to clean the connection root"},
      {"clean what was not created", outcome_of(bucket.cleanup_created("/a/", {})),
       "S3: output ownership could not be established; no objects were removed"},
      {"move the root", outcome_of(bucket.prepare_move_removal("/", {})), "S3: the connection root cannot be moved"},
      {"snapshot outside the moved folder", outcome_of(bucket.remove_moved("/a/", true, {{"/b", "\"e\""}}, {})),
       "S3: invalid source deletion snapshot"},
      {"snapshot of another file", outcome_of(bucket.remove_moved("/a", false, {{"/a/x", "\"e\""}}, {})),
       "S3: invalid source deletion snapshot"},
      {"trash", outcome_of(bucket.trash({"/a"}, {})),
       "S3 has no recoverable trash in Tovrel; bucket versioning remains provider-managed"},
      {"links", outcome_of(bucket.symlink("/a", "/b", {})), "S3 does not support this operation"},
      {"recorded trash", outcome_of(bucket.trash_recorded("/a", {})), "S3 does not support this operation"},
      {"a writer for a folder", outcome_of(bucket.get_writer("/a/", {})), "S3: choose an object name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.expected);
  }
}

}  // namespace
}  // namespace tovrel::s3::bucket_listing_test
