/*
 * Checks what the router makes of location text: joined paths, parents, canonical forms, names,
 * titles, crumbs and containment. The local back end works on the real disk inside a scratch
 * folder, while the servers are in-memory sessions that tests put into the router's pools under
 * fixed ids. Joining works without a connection, whereas parent and canonicalize ask the back end
 * and fail without a session; titles and containment use a live session when there is one. Results
 * are printed to a string by show(), so one comparison covers values and errors alike.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "router/local_backend.hpp"
#include "support/shown.hpp"

using namespace tovrel;
using namespace tovrel::router;
using namespace tovrel::testing;
namespace fs = std::filesystem;

using tovrel::testing::show;

namespace {

// Folds the three outcomes of a parent lookup into one string: the error, the path, or "none" at a
// root.
std::string show(const Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error().message;
  return r->value_or("none");
}
// Prints each crumb as "name (path)" with " | " between them; an empty list prints as an empty
// string.
std::string show(const std::vector<vfs::Crumb>& crumbs) {
  std::string out;
  for (const auto& c : crumbs) out += (out.empty() ? "" : " | ") + c.name + " (" + c.path + ")";
  return out;
}

// The router over the real local disk, with a scratch folder holding a.zip and sub/.
class PathsTest : public RouterTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("router-paths-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // The file only has to exist. Two bytes are no readable archive, so the entries that tests
    // find under "/docs" do not come from it.
    std::ofstream(dir / "a.zip") << "PK";
    // Must follow the creation, since canonical() throws for a missing path. The temporary folder
    // may be reached through a link, and the expected strings need the resolved path that the
    // router returns.
    dir = fs::canonical(dir);
    build(services(make_local_backend()));
    box = add_ssh("box");
    // canonicalize on box succeeds only for paths in its tree, so the folders used by the tests
    // are added here.
    box->add_dir("/etc");
    box->add_dir("/home/box/src");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The canonical path of the archive, which is also the name under which the router caches it.
  std::string zip() const { return (dir / "a.zip").string(); }

  fs::path dir;
  std::shared_ptr<TestSsh> box;
  // Neither id has a session until a test inserts one.
  const std::string k = server_id('c');
  const std::string k2 = server_id('d');
};

}  // namespace

TEST_F(PathsTest, Join) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"/home/ann", "x"}, "local:///home/ann/x"},
      {{"local:///home/ann/", "x"}, "local:///home/ann/x"},
      {{"ssh://box/etc", "hosts"}, "ssh://box/etc/hosts"},
      {{"ssh://box", "x"}, "ssh://box/~/x"},
      {{"gdrive://ann", "x"}, "gdrive://ann/x"},
      {{"ftp://" + k + "/pub", "a b"}, "ftp://" + k + "/pub/a b"},
      {{"zip:///home/a.zip::/", "d"}, "zip:///home/a.zip::/d"},
      {{"zip:///home/a.zip", "d"}, "zip:///home/a.zip::/d"},
      {{"/home/ann", ".."}, "error: invalid name: \"..\""},
      {{"ssh://box/etc", "a/b"}, "error: invalid name: \"a/b\""},
      {{"zip:///home/a.zip::/", ""}, "error: invalid name: \"\""},
      {{"ftp://x", "y"}, "error: FTP: add this server in Connect to Server first"},
  };
  // The explicit return type lets TRY hand a failed join out of the lambda as an error, which
  // show() then prints.
  auto joined = [&](const std::string& folder, const std::string& name) -> Result<std::string> {
    return TRY(router->join(router::Location(folder), name)).text();
  };
  for (const auto& [in, expected] : cases)
    EXPECT_EQ(show(joined(in.first, in.second)), expected) << in.first << " + " << in.second;
}

TEST_F(PathsTest, ParentAskTheBackEnds) {
  const std::string z = "zip://" + zip() + "::";
  EXPECT_EQ(show(router->parent(router::Location(z + "/docs/x"), {})), z + "/docs");
  EXPECT_EQ(show(router->parent(router::Location(z + "/docs"), {})), z + "/");
  // Above the root of an archive comes the folder that holds the archive file, so the answer
  // changes from a zip location to a local one.
  EXPECT_EQ(show(router->parent(router::Location(z + "/"), {})), "local://" + dir.string());
  EXPECT_EQ(show(router->parent(router::Location("ssh://box/etc"), {})), "ssh://box/");
  // A root has no parent, which is an answer and not an error.
  EXPECT_EQ(show(router->parent(router::Location("ssh://box/"), {})), "none");
  EXPECT_EQ(show(router->parent(router::Location((dir / "sub").string()), {})), "local://" + dir.string());
  // Although the parent could be read off the text, the lookup goes through routing and needs a
  // session.
  EXPECT_EQ(show(router->parent(router::Location("ssh://other/etc"), {})),
            "error: Not connected to other. Open the location again or press Ctrl+Shift+S to connect.");
  EXPECT_EQ(show(router->parent(router::Location("gdrive://ann/"), {})),
            "error: Not connected to Google Drive as ann. Open the location again to connect.");
  // The folder that holds an archive that is not there cannot be resolved.
  auto missing = router->parent(router::Location("zip://" + (dir / "gone.zip").string() + "::/"), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("cannot resolve")) << missing.error().message;
}

TEST_F(PathsTest, Canonicalize) {
  EXPECT_EQ(show(router->canonicalize(router::Location(dir.string() + "/sub/../sub/"), {})),
            "local://" + (dir / "sub").string());
  EXPECT_EQ(show(router->canonicalize(router::Location("local://" + dir.string() + "//sub/."), {})),
            "local://" + (dir / "sub").string());
  // "~" is replaced by the home folder of box, not by the local one.
  EXPECT_EQ(show(router->canonicalize(router::Location("ssh://box/~/src"), {})), "ssh://box/home/box/src");
  EXPECT_EQ(show(router->canonicalize(router::Location("ssh://box/etc/../etc"), {})), "ssh://box/etc");
  // The error comes from the back end, so it names the inner path without the prefix.
  EXPECT_EQ(show(router->canonicalize(router::Location("ssh://box/nope"), {})), "error: cannot resolve /nope");
  EXPECT_EQ(show(router->canonicalize(router::Location("file:///x"), {})),
            "error: file:// locations are not supported");

  // An archive named through a link and ".." is opened once, under its canonical path.
  fs::create_symlink(dir / "a.zip", dir / "sub" / "link.zip");
  const std::string z = "zip://" + zip() + "::";
  EXPECT_EQ(show(router->canonicalize(
                router::Location("zip://" + (dir / "sub" / "link.zip").string() + "::/docs/../docs/x"), {})),
            z + "/docs/x");
  // There is no "::" part here, so the result is the root of the archive.
  EXPECT_EQ(show(router->canonicalize(router::Location("zip://" + (dir / "sub" / ".." / "a.zip").string()), {})),
            z + "/");
  // The link and the path with ".." both lead to the same canonical file, so the second lookup
  // reuses the archive that the first one opened. Keyed by the text as given, there would be two.
  EXPECT_EQ(open_count(zip()), 1);
  EXPECT_EQ(router->cached_archives(), std::vector<std::string>{zip()});
  EXPECT_EQ(show(router->canonicalize(router::Location(z + "/nope"), {})), "error: cannot resolve /nope");

  // "~" at the start of the archive path is the home folder.
  const char* old = ::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("HOME", dir.c_str(), 1);
  // Both answers are fetched while HOME points at the scratch folder and are compared only after
  // the old value is back, so no later test sees the changed variable.
  auto home_zip = router->canonicalize(router::Location("zip://~/a.zip::/"), {});
  auto home = router->home_dir({});
  // An unset HOME is removed again and not left behind as an empty string.
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_EQ(show(home_zip), z + "/");
  EXPECT_EQ(show(home), "local://" + dir.string());
}

TEST_F(PathsTest, FileNameAndTitle) {
  const std::string z = "zip://" + zip() + "::";
  // The root of an archive takes the name of the archive file, whereas the root of a server has no
  // name and gives an error.
  EXPECT_EQ(show(router->file_name(router::Location(z + "/"))), "a.zip");
  EXPECT_EQ(show(router->file_name(router::Location(z + "/docs/x"))), "x");
  EXPECT_EQ(show(router->file_name(router::Location("ssh://box/etc/"))), "etc");
  EXPECT_EQ(show(router->file_name(router::Location("ssh://box/"))), "error: / has no name");
  EXPECT_EQ(show(router->file_name(router::Location("gdrive://ann"))), "error: / has no name");
  EXPECT_EQ(show(router->file_name(router::Location("/home/ann/x.txt"))), "x.txt");
  EXPECT_EQ(show(router->file_name(router::Location("zip://a.zip::x"))),
            "error: zip://a.zip::x: expected zip://<archive>::/<path>");

  // A title falls back where file_name fails: a root is named after its host, its account or, for
  // a saved server without a session, its kind. Text that does not parse is its own title.
  EXPECT_EQ(router->title(router::Location("ssh://box/")), "box");
  EXPECT_EQ(router->title(router::Location("ssh://box/etc")), "etc");
  EXPECT_EQ(router->title(router::Location("gdrive://ann@x.org")), "ann@x.org");
  EXPECT_EQ(router->title(router::Location("gdrive://ann/My Drive")), "My Drive");
  EXPECT_EQ(router->title(router::Location("s3://" + k)), "S3");
  EXPECT_EQ(router->title(router::Location("webdav://" + k + "/")), "WebDAV");
  EXPECT_EQ(router->title(router::Location("ftp://" + k + "/pub")), "pub");
  EXPECT_EQ(router->title(router::Location(z + "/")), "a.zip");
  EXPECT_EQ(router->title(router::Location(z + "/docs")), "docs");
  EXPECT_EQ(router->title(router::Location("ftp://x")), "ftp://x");
  EXPECT_EQ(router->title(router::Location("/home/ann")), "ann");
  EXPECT_EQ(router->title(router::Location("local:///home/ann/")), "ann");
}

// With a live session the root is named after the bucket, the WebDAV label or the FTP host.
TEST_F(PathsTest, SavedServerRootsAreNamedByTheirLiveSessions) {
  auto s3 = std::make_shared<TestS3>("https://s3.example", "photos", "");
  auto dav = std::make_shared<TestWebDav>("dav.example");
  auto ftp = std::make_shared<TestFtp>("ftp.example", 21, "ann", "/");
  router->pools.s3.insert(k, s3);
  router->pools.webdav.insert(k, dav);
  router->pools.ftp.insert(k, ftp);
  EXPECT_EQ(router->title(router::Location("s3://" + k)), "photos");
  EXPECT_EQ(router->title(router::Location("webdav://" + k + "/")), "dav.example");
  EXPECT_EQ(router->title(router::Location("ftp://" + k)), "ftp.example");
  // Nothing was inserted under this id, so the label is the name of the kind.
  EXPECT_EQ(router->saved_label(SavedKind::Ftp, k2), "FTP");
  // A session whose connection was lost is no live session.
  s3->live = false;
  EXPECT_EQ(router->title(router::Location("s3://" + k)), "S3");
  // The first crumb takes its name from the live session in the same way as the title.
  EXPECT_EQ(show(router->crumbs(router::Location("ftp://" + k + "/pub"))),
            "ftp.example (ftp://" + k + "/) | pub (ftp://" + k + "/pub)");
}

TEST_F(PathsTest, Crumbs) {
  const std::string z = "zip://" + zip() + "::";
  // The scratch folder differs between machines, so the expected list is built from the crumbs of
  // the archive file itself: its last crumb becomes the root of the archive, and two inner folders
  // follow.
  auto local = router->crumbs(router::Location("local://" + zip()));
  // back() below needs a non-empty list, so a failure here has to end the test.
  ASSERT_GE(local.size(), 2u);
  local.back().path = z + "/";
  local.push_back({"docs", z + "/docs"});
  local.push_back({"x", z + "/docs/x"});
  EXPECT_EQ(router->crumbs(router::Location(z + "/docs/x")), local);
  EXPECT_EQ(router->crumbs(router::Location(z + "/")).back(), (vfs::Crumb{"a.zip", z + "/"}));

  EXPECT_EQ(show(router->crumbs(router::Location("/home/ann"))),
            "/ (local:///) | home (local:///home) | ann (local:///home/ann)");
  EXPECT_EQ(show(router->crumbs(router::Location("ssh://box/etc"))), "box (ssh://box/) | etc (ssh://box/etc)");
  // "~" stays as it is: the first crumb leads to the home folder instead of "/", and nothing is
  // looked up.
  EXPECT_EQ(show(router->crumbs(router::Location("ssh://box/~/src"))), "box (ssh://box/~) | src (ssh://box/~/src)");
  EXPECT_EQ(show(router->crumbs(router::Location("gdrive://ann/My Drive"))),
            "ann (gdrive://ann/) | My Drive (gdrive://ann/My Drive)");
  // S3 folder crumbs keep their final "/", because the path names a prefix; the object "f.txt" in
  // the next check has none.
  EXPECT_EQ(show(router->crumbs(router::Location("s3://" + k + "/a/b/"))),
            "S3 (s3://" + k + "/) | a (s3://" + k + "/a/) | b (s3://" + k + "/a/b/)");
  EXPECT_EQ(show(router->crumbs(router::Location("s3://" + k + "/a/f.txt"))),
            "S3 (s3://" + k + "/) | a (s3://" + k + "/a/) | f.txt (s3://" + k + "/a/f.txt)");
  EXPECT_EQ(show(router->crumbs(router::Location("webdav://" + k + "/a"))),
            "WebDAV (webdav://" + k + "/) | a (webdav://" + k + "/a)");
  EXPECT_TRUE(router->crumbs(router::Location("ftp://x")).empty());

  // The parent of an entry is its next-to-last crumb.
  EXPECT_EQ(router->entry_parent(z + "/docs"), z + "/");
  EXPECT_EQ(router->entry_parent("ssh://box/etc"), "ssh://box/");
  // With a single crumb there is no next-to-last one, hence no parent.
  EXPECT_EQ(router->entry_parent("ssh://box/"), std::nullopt);
}

TEST_F(PathsTest, IsWithin) {
  struct Case {
    std::string path, root;
    bool expected;
  };
  // A location lies within itself, and names match as a whole: "/home/ab" is not in "/home/a". An
  // S3 root counts as a folder only with its final "/", so "/a/b" is in "/a/" but not in "/a". An
  // archive entry is not within the folder holding the archive, and text that does not parse is
  // within nothing, not even itself.
  const std::vector<Case> cases = {
      {"ssh://box/etc/x", "ssh://box/etc/", true},
      {"ssh://box/etc", "ssh://box/etc", true},
      {"ssh://box/etcx", "ssh://box/etc", false},
      {"ssh://a/x", "ssh://b/", false},
      {"/home/a/b", "local:///home/a", true},
      {"/home/a/", "/home/a", true},
      {"/home//a/./b", "/home/a", true},
      {"/home/ab", "/home/a", false},
      {"/home/a", "/home/a/b", false},
      {"gdrive://ann/x/y", "gdrive://ann/x", true},
      {"gdrive://ann/x/y", "gdrive://bob/x", false},
      {"s3://" + k + "/a/b", "s3://" + k + "/a/", true},
      {"s3://" + k + "/a/b", "s3://" + k + "/a", false},
      {"s3://" + k + "/a/", "s3://" + k + "/a/", true},
      {"ftp://" + k + "/a/b", "ftp://" + k + "/a", true},
      {"ftp://" + k + "/a/b", "ftp://" + k + "/a/", true},
      {"webdav://" + k + "/a/b", "webdav://" + k + "/a", true},
      {"webdav://" + k + "/a/b", "webdav://" + k2 + "/a", false},
      {"ftp://" + k + "/a", "webdav://" + k + "/", false},
      {"zip:///h/a.zip::/d/e", "zip:///h/a.zip::/d", true},
      {"zip:///h/a.zip::/d/e", "zip:///h/b.zip::/", false},
      {"zip:///h/a.zip::/d", "/h", false},
      {"ftp://x", "ftp://x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(router->is_within(router::Location(c.path), router::Location(c.root)), c.expected)
        << c.path << " in " << c.root;
}

// Two saved connections to one bucket (or one FTP account) nest by their keys on the server.
TEST_F(PathsTest, IsWithinAcrossSavedConnectionsOfOneServer) {
  const std::string k3 = server_id('e');
  auto whole = std::make_shared<TestS3>("https://s3.example", "photos", "");
  // This connection starts at "2024/", so its "/x/y" is the same key, "2024/x/y", as "/2024/x/y"
  // of the whole bucket.
  auto part = std::make_shared<TestS3>("https://s3.example", "photos", "2024/");
  auto other = std::make_shared<TestS3>("https://other.example", "photos", "2024/");
  router->pools.s3.insert(k, whole);
  router->pools.s3.insert(k2, part);
  router->pools.s3.insert(k3, other);
  // The key "2024/x/y" begins with "2024/", the key of the root, so the ids may differ.
  EXPECT_TRUE(router->is_within(router::Location("s3://" + k2 + "/x/y"), router::Location("s3://" + k + "/2024/")));
  // Both sides give the key "2024/x/", and equal keys count as within.
  EXPECT_TRUE(router->is_within(router::Location("s3://" + k2 + "/x/"), router::Location("s3://" + k + "/2024/x/")));
  EXPECT_FALSE(router->is_within(router::Location("s3://" + k2 + "/x/y"), router::Location("s3://" + k + "/2025/")));
  EXPECT_FALSE(router->is_within(router::Location("s3://" + k3 + "/x/y"),
                                 router::Location("s3://" + k + "/2024/")));  // another endpoint
  EXPECT_FALSE(router->is_within(router::Location("s3://" + k2 + "/x\\y"),
                                 router::Location("s3://" + k + "/2024/")));  // no key for the path
  // The check below repeats the first pair of this test, which was within until the session was
  // lost.
  part->live = false;
  EXPECT_FALSE(router->is_within(router::Location("s3://" + k2 + "/x/y"),
                                 router::Location("s3://" + k + "/2024/")));  // no live session

  auto root = std::make_shared<TestFtp>("ftp.example", 21, "ann", "/");
  auto pub = std::make_shared<TestFtp>("ftp.example", 21, "ann", "/srv/pub/");
  auto bob = std::make_shared<TestFtp>("ftp.example", 21, "bob", "/srv/pub/");
  router->pools.ftp.insert(k, root);
  router->pools.ftp.insert(k2, pub);
  router->pools.ftp.insert(k3, bob);
  // The path is normalized before the root goes in front: "/a/../b" becomes "/b" and then
  // "/srv/pub/b", which lies in "/srv".
  EXPECT_TRUE(router->is_within(router::Location("ftp://" + k2 + "/a/../b"), router::Location("ftp://" + k + "/srv")));
  // The root of this connection is "/srv/pub" on the server, the same folder as the other side.
  EXPECT_TRUE(router->is_within(router::Location("ftp://" + k2 + "/"), router::Location("ftp://" + k + "/srv/pub")));
  // "/srv" is the parent of "/srv/pub", so containment does not hold in this direction.
  EXPECT_FALSE(router->is_within(router::Location("ftp://" + k + "/srv"), router::Location("ftp://" + k2 + "/")));
  EXPECT_FALSE(router->is_within(router::Location("ftp://" + k3 + "/a"),
                                 router::Location("ftp://" + k + "/srv")));  // another user
  EXPECT_FALSE(router->is_within(router::Location("ftp://" + k2 + "/a\x01"),
                                 router::Location("ftp://" + k + "/srv")));  // refused path
  EXPECT_FALSE(router->is_within(router::Location("ftp://" + k2 + "/a\\b"), router::Location("ftp://" + k + "/srv")));
  // Different WebDAV servers never nest.
  router->pools.webdav.insert(k, std::make_shared<TestWebDav>("dav"));
  // The label equals that of the other server, but a label does not make two connections one.
  router->pools.webdav.insert(k2, std::make_shared<TestWebDav>("dav"));
  EXPECT_FALSE(router->is_within(router::Location("webdav://" + k2 + "/a"), router::Location("webdav://" + k + "/")));
}
