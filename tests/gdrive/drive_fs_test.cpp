// The Drive back end against the stand-in Google server: the account's places, path resolution through
// the listing cache, the changes by id, and the byte streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "gdrive/drive_fs.hpp"
#include "gdrive/fake_google.hpp"
#include "support/env.hpp"
#include "support/late_after_check.hpp"
#include "support/memory_store.hpp"
#include "transfer/streamed.hpp"

namespace tovrel::gdrive::drive_fs_test {
namespace {

using ::testing::ElementsAre;

const nlohmann::json kFiles = nlohmann::json::parse(R"([
  {"id": "f1", "name": "a.txt", "mimeType": "text/plain", "parents": ["root"], "data": "hello"},
  {"id": "d1", "name": "Plan", "mimeType": "application/vnd.google-apps.document", "parents": ["root"]},
  {"id": "d2", "name": "Old.DOCX", "mimeType": "application/vnd.google-apps.document", "parents": ["root"]},
  {"id": "s1", "name": "Sheet", "mimeType": "application/vnd.google-apps.spreadsheet", "parents": ["root"]},
  {"id": "m1", "name": "Survey", "mimeType": "application/vnd.google-apps.form", "parents": ["root"]},
  {"id": "F1", "name": "Docs", "mimeType": "application/vnd.google-apps.folder", "parents": ["root"]},
  {"id": "f2", "name": "z.txt", "mimeType": "text/plain", "parents": ["F1"], "data": "zz"},
  {"id": "F2", "name": "b", "mimeType": "application/vnd.google-apps.folder", "parents": ["F1"]},
  {"id": "f3", "name": "c.txt", "mimeType": "text/plain", "parents": ["F2"], "data": "ccc"},
  {"id": "f4", "name": "a.txt", "mimeType": "text/plain", "parents": ["F1"], "data": "four"},
  {"id": "k1", "name": "Link", "mimeType": "application/vnd.google-apps.shortcut", "parents": ["root"],
   "shortcutDetails": {"targetId": "F1", "targetMimeType": "application/vnd.google-apps.folder"}},
  {"id": "k2", "name": "FileLink", "mimeType": "application/vnd.google-apps.shortcut", "parents": ["root"],
   "shortcutDetails": {"targetId": "f1", "targetMimeType": "text/plain"}},
  {"id": "x1", "name": "given.txt", "mimeType": "text/plain", "parents": ["elsewhere"], "shared": true,
   "data": "shared"},
  {"id": "v1", "name": "Viewed", "mimeType": "application/vnd.google-apps.folder", "parents": ["elsewhere"],
   "shared": true, "readonly": true}
])");

// A failed read gives its message in angle brackets and drops the bytes gathered so far, so the
// caller's comparison shows the error and not a short text that looks plausible. A read of zero
// bytes is the end of the stream.
std::string read_all(vfs::Reader& reader) {
  std::string out;
  std::vector<std::byte> buf(65536);
  while (true) {
    auto n = reader.read(buf, {});
    if (!n) return "<" + n.error().message + ">";
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// The span borrows the string's memory. A temporary, as in write(bytes("data"), {}), lives until
// the end of that full expression, so the span may be used within the call but not kept after it.
std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Members are destroyed in reverse order: first the client, then the environment scope, then the
// server, so the server outlives what points at it.
struct DriveFsTest : ::testing::Test {
  std::unique_ptr<testing::FakeGoogle> google;
  std::unique_ptr<testing::EnvScope> env;
  std::shared_ptr<GoogleDriveFS> fs;

  void start(nlohmann::json settings = nlohmann::json::object(), std::string refresh = "good-refresh",
             std::optional<auth::Tokens::Cached> cached = std::nullopt) {
    // Files and drives are set here for each start, replacing such keys in the argument; other
    // keys, such as "full" or "unlimited", reach the server as the test gave them.
    settings["files"] = kFiles;
    settings["drives"] = nlohmann::json::parse(R"([{"id": "td1", "name": "Team"}])");
    // The old scope has to end before the next one is built. Assigning over it would construct the
    // second scope first and destroy the first one afterwards, on the very variables the second
    // had just set.
    env.reset();
    google = std::make_unique<testing::FakeGoogle>(settings);
    env = std::make_unique<testing::EnvScope>(std::initializer_list<std::pair<const char*, std::string>>{
        {"TOVREL_GOOGLE_API_URL", google->base()}, {"TOVREL_GOOGLE_OAUTH_URL", google->base()}});
    fs = client(std::move(refresh), std::move(cached));
  }
  // A back end of its own on the stand-in started last: this client, or another one of the same account.
  static std::shared_ptr<GoogleDriveFS> client(std::string refresh = "good-refresh",
                                               std::optional<auth::Tokens::Cached> cached = std::nullopt) {
    auto http = MUST(api::http_client());
    return std::make_shared<GoogleDriveFS>(
        std::make_shared<api::HttpDrive>(std::make_unique<auth::Tokens>(auth::ClientConfig{"client-1", std::nullopt},
                                                                        std::move(refresh), std::move(cached)),
                                         std::move(http)));
  }
  void SetUp() override { start(); }

  // How many requests went to a path with a method so far.
  int requests(const std::string& method, const std::string& path) const {
    int n = 0;
    // Each comparison adds 0 or 1. The whole path must match, so "/drive/v3/files" does not count
    // "/drive/v3/files/d1", and the query is recorded apart from the path.
    for (const auto& r : google->requests()) n += r["method"] == method && r["path"] == path;
    return n;
  }
  // Keeps the order list_dir gives, so ElementsAre checks the sorting as well. Listing a Drive
  // folder sends a request, which tests that count requests must allow for. A failure is recorded
  // and gives an empty vector, and the test goes on.
  std::vector<std::string> names(const std::string& path) {
    auto listed = fs->list_dir(path, {});
    EXPECT_TRUE(listed) << path << ": " << listed.error().message;
    std::vector<std::string> out;
    if (listed)
      for (const auto& e : *listed) out.push_back(e.name);
    return out;
  }
  // Success becomes a text too, so a call that should have been refused fails the comparison with
  // a readable value.
  std::string error_of(const Result<void>& r) { return r ? "(success)" : r.error().message; }
  template <class T>
  std::string error_of(const Result<T>& r) {
    return r ? "(success)" : r.error().message;
  }
};

TEST_F(DriveFsTest, TheRootShowsThreePlacesWithoutAskingDrive) {
  auto root = fs->list_dir("/", {});
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 3u);
  EXPECT_EQ((*root)[0].name, "My Drive");
  EXPECT_EQ((*root)[0].path, "/My Drive");
  // The log holds no token request either: the three places come without any contact with the
  // server.
  EXPECT_TRUE(google->requests().empty());
  EXPECT_THAT(names("/Shared drives"), ElementsAre("Team"));
  EXPECT_THAT(names("/Shared with me"), ElementsAre("Viewed", "given.txt"));
  // Folders come first, and the shortcut Link sorts among them because its target is a folder. The
  // rest ignores case: a.txt, FileLink, Old.DOCX. The document Plan gains .docx, Old.DOCX already
  // ends that way and gains nothing, and the form Survey has no extension to show.
  EXPECT_THAT(names("/My Drive"),
              ElementsAre("Docs", "Link", "a.txt", "FileLink", "Old.DOCX", "Plan.docx", "Sheet.xlsx", "Survey"));
  // A shared drive's folders are listed inside that drive.
  ASSERT_TRUE(fs->create_dir("/Shared drives/Team/plans", {}));
  EXPECT_THAT(names("/Shared drives/Team"), ElementsAre("plans"));
  bool in_drive = false;
  // The listing itself would look right without the drive's id, so the recorded query pairs are
  // searched for driveId=td1.
  for (const auto& r : google->requests())
    for (const auto& q : r["query"]) in_drive |= q[0] == "driveId" && q[1] == "td1";
  EXPECT_TRUE(in_drive);
  EXPECT_EQ(fs->home_dir({}).value(), "/My Drive");
  ASSERT_EQ(fs->places({}).size(), 3u);
  EXPECT_EQ(fs->places({})[0], (vfs::Place{"home", "My Drive", "/My Drive"}));
}

TEST_F(DriveFsTest, ListingAlwaysAsksDriveWhileResolutionReusesAFreshListing) {
  names("/My Drive/Docs");
  // Taken after the first listing, which also had to find Docs in My Drive. The second listing
  // then adds exactly one request, for Docs itself, as the way to it is already known.
  const int after_first = requests("GET", "/drive/v3/files");
  names("/My Drive/Docs");
  EXPECT_EQ(requests("GET", "/drive/v3/files"), after_first + 1);
  // Both items are found in the listing of Docs just made, so the count below stays where it was.
  EXPECT_TRUE(fs->meta("/My Drive/Docs/z.txt", {}));
  EXPECT_TRUE(fs->exists("/My Drive/Docs/b", {}));
  EXPECT_EQ(requests("GET", "/drive/v3/files"), after_first + 1);
}

TEST_F(DriveFsTest, ResolutionAndItsRefusals) {
  struct Case {
    std::string path;
    std::string error;
  };
  // A file in the middle of a path is named by itself, while a missing item is named by its full
  // path. "docs" is not "Docs": names match by case. exists() answers false for each of these,
  // even for the path without a leading slash.
  for (const auto& c : {Case{"/My Drive/a.txt/b", "a.txt is not a folder"},
                        Case{"/My Drive/missing", "/My Drive/missing does not exist in Google Drive"},
                        Case{"/My Drive/docs", "/My Drive/docs does not exist in Google Drive"},
                        Case{"My Drive", "My Drive: expected a path starting with /"}}) {
    EXPECT_EQ(error_of(fs->meta(c.path, {})), c.error) << c.path;
    EXPECT_FALSE(fs->exists(c.path, {})) << c.path;
  }
  EXPECT_EQ(error_of(fs->read_link("/My Drive/a.txt", {})),
            "/My Drive/a.txt is a Google Drive shortcut, which cannot be copied as a link. Open it and copy what it "
            "holds");
  auto stat = fs->stat("/My Drive/a.txt", {});
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->owner, "Ann Example");
  EXPECT_TRUE(stat->created);
  EXPECT_EQ(fs->get_file_size("/My Drive/Docs/b/c.txt", {}).value(), 3u);
}

TEST_F(DriveFsTest, Canonicalize) {
  struct Case {
    std::string path;
    std::string answer;
  };
  // The answer column holds either the resulting path or the error text. Home replaces "~" and the
  // empty path, and "/.." stays at the root. Dots are folded before the lookup: Docs/../nothing is
  // reported as /My Drive/nothing.
  for (const auto& c : {Case{"~", "/My Drive"}, Case{"", "/My Drive"}, Case{"~/Docs/b", "/My Drive/Docs/b"},
                        Case{"/My Drive/Docs/../a.txt/.", "/My Drive/a.txt"}, Case{"/..", "/"},
                        Case{"/My Drive/Docs/../nothing", "/My Drive/nothing does not exist in Google Drive"}}) {
    auto r = fs->canonicalize(c.path, {});
    EXPECT_EQ(r ? *r : r.error().message, c.answer) << c.path;
  }
}

// The answer rests on what has been listed. Plan.docx counts as exact until a listing shows it to
// be a Google document, whose exported length is not known beforehand; a path that resolves to
// nothing counts as exact too.
TEST_F(DriveFsTest, ExactSizeIsFalseOnlyForAListedGoogleDocument) {
  EXPECT_TRUE(fs->exact_size("/My Drive/Plan.docx"));  // not listed yet
  names("/My Drive");
  EXPECT_FALSE(fs->exact_size("/My Drive/Plan.docx"));
  EXPECT_TRUE(fs->exact_size("/My Drive/a.txt"));
  EXPECT_TRUE(fs->exact_size("nonsense"));
}

TEST_F(DriveFsTest, TreeSizeCountsFoldersBelowAndSkipsShortcuts) {
  auto docs = fs->tree_size("/My Drive/Docs", {});
  // z.txt has 2 bytes, b/c.txt 3 and a.txt 4, which makes 9 bytes in 3 files. The one folder is b;
  // Docs itself is not counted.
  EXPECT_EQ(docs, (vfs::TreeSize{2 + 3 + 4, 3, 1, false}));
  auto mine = fs->tree_size("/My Drive", {});
  // Docs and the shortcut Link count as folders; the shortcut is not entered.
  EXPECT_EQ(mine.dirs, 3u);
  // Three files lie below Docs. The other six are a.txt, Plan, Old.DOCX, Sheet, Survey and the
  // shortcut FileLink, which counts as a file although it is not followed.
  EXPECT_EQ(mine.files, 3u + 6u);
  EXPECT_FALSE(mine.partial);
  // A missing path gives an empty size and no error, so a caller cannot tell it from an empty
  // folder by this answer.
  EXPECT_EQ(fs->tree_size("/My Drive/nothing", {}), vfs::TreeSize{});
}

TEST_F(DriveFsTest, UsageIsAskedOnceAMinute) {
  auto first = fs->usage("/My Drive", {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->total, 16106127360u);
  EXPECT_EQ(first->free, 16106127360u - 1024u);
  EXPECT_EQ(fs->usage("/My Drive", {}), first);
  EXPECT_EQ(requests("GET", "/drive/v3/about"), 1);

  // An account without a limit has no usage to show, and that answer must be remembered like any
  // other: the new server's log counts from zero and ends at one request for two questions.
  start({{"unlimited", true}});
  EXPECT_EQ(fs->usage("/", {}), std::nullopt);
  EXPECT_EQ(fs->usage("/", {}), std::nullopt);
  EXPECT_EQ(requests("GET", "/drive/v3/about"), 1);
}

TEST_F(DriveFsTest, AVanishedItemMakesEveryFolderListedAgain) {
  names("/My Drive/Docs");
  const int before = requests("GET", "/drive/v3/files");
  // Copying an id Drive no longer has: the stand-in answers 404.
  Node gone = *fs->cache().lookup("F1", "z.txt");
  // Only this copy of the node is changed. The cache still holds the real z.txt, so what happens
  // next comes from the server's answer and not from a damaged cache.
  gone.target = "gone";
  Node docs = *fs->cache().lookup("root", "Docs");
  EXPECT_EQ(error_of(fs->copy_node(gone, docs, "copy.txt", nullptr, {})),
            "It is no longer in Google Drive, or this account cannot see it");
  EXPECT_TRUE(fs->exists("/My Drive/Docs/z.txt", {}));
  // Two requests, one for My Drive and one for Docs: the failure dropped the listings along the
  // whole path, not just that of the folder involved.
  EXPECT_EQ(requests("GET", "/drive/v3/files"), before + 2);
}

TEST_F(DriveFsTest, AnExpiredSignInClearsTheFlag) {
  // The cached access token has an hour left by the clock, so the client starts out as signed in,
  // and the server's answers during the listing are what shows that the sign-in has ended.
  start({}, "revoked", auth::Tokens::Cached{"stale", auth::Tokens::Clock::now() + std::chrono::hours(1)});
  EXPECT_TRUE(fs->signed_in());
  EXPECT_EQ(error_of(fs->list_dir("/My Drive", {})),
            "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
  EXPECT_FALSE(fs->signed_in());
}

TEST_F(DriveFsTest, CreationRefusals) {
  struct Case {
    std::string path;
    std::string error;
  };
  // Making a folder and opening a writer must refuse with the same words. The last two cases
  // differ by depth: for a.txt/x the file is the parent and fails as a place to add to, while for
  // a.txt/x/y it is passed on the way and fails as a folder.
  for (const auto& c : {Case{"/My Drive/a.txt", "/My Drive/a.txt already exists"},
                        Case{"/Shared with me/x", "Files cannot be added to Shared with me. Choose a folder inside it"},
                        Case{"/x", "Files cannot be added to /. Choose a folder inside it"},
                        Case{"/Shared with me/Viewed/x", "This Google account can view Viewed but not add files to it"},
                        Case{"/My Drive/a.txt/x", "This Google account can view a.txt but not add files to it"},
                        Case{"/My Drive/a.txt/x/y", "a.txt is not a folder"}}) {
    EXPECT_EQ(error_of(fs->create_dir(c.path, {})), c.error) << c.path;
    EXPECT_EQ(error_of(fs->get_writer(c.path, {})), c.error) << c.path;
  }
  // The refusals come before any item is created or upload begun, so a caller learns of them from
  // get_writer() and not after sending its data.
  EXPECT_EQ(requests("POST", "/drive/v3/files"), 0);
  EXPECT_EQ(requests("POST", "/upload/drive/v3/files"), 0);
}

TEST_F(DriveFsTest, ANameWithASlashIsKeptAsTheTitle) {
  // A slash cannot stand inside a path component, so the path carries the full-width slash U+FF0F,
  // in UTF-8 EF BC 8F, and the title sent to Drive has the plain one. The literal is split because
  // a "b" right after \x8F would be read as another hex digit.
  ASSERT_TRUE(
      fs->create_dir("/My Drive/a\xEF\xBC\x8F"
                     "b",
                     {}));
  ASSERT_TRUE(fs->create_file("/My Drive/new.txt", std::nullopt, {}));
  std::vector<std::string> titles;
  for (const auto& r : google->requests())
    if (r["method"] == "POST" && r["path"] == "/drive/v3/files")
      titles.push_back(nlohmann::json::parse(r["body"].get<std::string>())["name"]);
  EXPECT_THAT(titles, ElementsAre("a/b", "new.txt"));
  const int before = requests("GET", "/drive/v3/files");
  EXPECT_TRUE(
      fs->exists("/My Drive/a\xEF\xBC\x8F"
                 "b",
                 {}));
  // The new folder was entered in the cached listing when it was created, so finding it takes no
  // request.
  EXPECT_EQ(requests("GET", "/drive/v3/files"), before);
  EXPECT_THAT(names("/My Drive"), ::testing::Contains("a\xEF\xBC\x8F"
                                                      "b"));
}

TEST_F(DriveFsTest, TrashingGoesOnPastAFailureAndTellsItAlone) {
  // The place My Drive stands in the middle on purpose: the items before and after it must both be
  // gone, and the answer carries its error alone.
  auto r = fs->trash({"/My Drive/a.txt", "/My Drive", "/My Drive/Docs/z.txt"}, {});
  EXPECT_EQ(error_of(r), "My Drive is part of Google Drive itself and cannot be changed");
  EXPECT_THAT(names("/My Drive/Docs"), ElementsAre("b", "a.txt"));
  EXPECT_FALSE(fs->exists("/My Drive/a.txt", {}));
  EXPECT_EQ(error_of(fs->delete_item("/Shared drives/Team", false, {})),
            "Team is part of Google Drive itself and cannot be changed");
  EXPECT_EQ(error_of(fs->rename("/My Drive", "/My Drive2", {})),
            "My Drive is part of Google Drive itself and cannot be changed");
  // A folder goes to the trash with its contents, whatever the flag says; an item shared with the
  // account can be trashed too.
  EXPECT_TRUE(fs->delete_item("/My Drive/Docs", false, {}));
  EXPECT_TRUE(fs->trash({"/Shared with me/given.txt"}, {}));
  EXPECT_THAT(names("/Shared with me"), ElementsAre("Viewed"));
  EXPECT_EQ(error_of(fs->meta("/My Drive/Docs", {})), "/My Drive/Docs does not exist in Google Drive");
}

TEST_F(DriveFsTest, RenamesAndMoves) {
  struct Case {
    std::string from, to, error;
  };
  const std::string keep = "Keep the .docx extension: this Google document is shown as the file it downloads as";
  // The .docx ending is compared exactly, so .DOCX is refused, even for Old.DOCX moving under its
  // own name. A folder cannot go below itself. For an item in Shared with me, the reason depends
  // on the target: My Drive accepts additions and so the move is refused, while Shared with me
  // accepts none.
  for (const auto& c : {
           Case{"/My Drive/Plan.docx", "/My Drive/Budget.pdf", keep},
           Case{"/My Drive/Plan.docx", "/My Drive/Budget.DOCX", keep},
           Case{"/My Drive/Old.DOCX", "/My Drive/Docs/Old.DOCX", keep},
           Case{"/Shared with me/given.txt", "/My Drive/given.txt",
                "Items in Shared with me can be copied but not moved"},
           Case{"/Shared with me/given.txt", "/Shared with me/taken.txt",
                "Files cannot be added to Shared with me. Choose a folder inside it"},
           Case{"/My Drive/Docs", "/My Drive/Docs/b/Docs", "/My Drive/Docs/b/Docs is inside /My Drive/Docs"},
       }) {
    EXPECT_EQ(error_of(fs->move_item(c.from, c.to, vfs::Progress::make(), {})), c.error) << c.from << " " << c.to;
  }
  // An unchanged name counts as taken, so the item finds itself in the way.
  EXPECT_EQ(error_of(fs->rename("/My Drive/a.txt", "/My Drive/a.txt", {})), "/My Drive/a.txt already exists");
  EXPECT_EQ(requests("PATCH", "/drive/v3/files/d1"), 0);

  ASSERT_TRUE(fs->rename("/My Drive/Plan.docx", "/My Drive/Budget.docx", {}));
  ASSERT_TRUE(fs->move_item("/My Drive/Docs/z.txt", "/My Drive/Docs/b/y.txt", vfs::Progress::make(), {}));
  nlohmann::json patches = nlohmann::json::array();
  for (const auto& r : google->requests())
    if (r["method"] == "PATCH") patches.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
  // The title goes to Drive without the .docx that the listing adds. There are exactly two PATCH
  // requests, so moving z.txt and renaming it to y.txt is one request; its change of folder does
  // not show in the body.
  EXPECT_EQ(patches, nlohmann::json::parse(R"([{"name": "Budget"}, {"name": "y.txt"}])"));
  EXPECT_THAT(names("/My Drive/Docs/b"), ElementsAre("c.txt", "y.txt"));
  EXPECT_THAT(names("/My Drive/Docs"), ElementsAre("b", "a.txt"));
  EXPECT_TRUE(fs->exists("/My Drive/Budget.docx", {}));
}

TEST_F(DriveFsTest, CopiesRunOnTheServerFolderByFolderInNameOrder) {
  ASSERT_TRUE(fs->copy_file("/My Drive/Docs", "/My Drive/Copy", vfs::Progress::make(), {}));
  std::vector<std::string> made;
  for (const auto& r : google->requests()) {
    // A token request carries form data, which the JSON parser below would throw on.
    if (r["method"] != "POST" || !r.contains("body") || r["path"] == "/token") continue;
    made.push_back(r["path"].get<std::string>() + " " +
                   nlohmann::json::parse(r["body"].get<std::string>())["name"].get<std::string>());
  }
  // The order is by plain name and depth first: a.txt, then b with c.txt inside it, then z.txt.
  // Folders do not go ahead of files as they do in a listing. Files are copied by id on the
  // server, so their bytes do not pass through the client.
  EXPECT_THAT(made, ElementsAre("/drive/v3/files Copy", "/drive/v3/files/f4/copy a.txt", "/drive/v3/files b",
                                "/drive/v3/files/f3/copy c.txt", "/drive/v3/files/f2/copy z.txt"));
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/Copy/b/c.txt", {})), "ccc");

  EXPECT_EQ(error_of(fs->copy_file("/Shared drives", "/My Drive/Drives", vfs::Progress::make(), {})),
            "Shared drives cannot be copied as a whole");
  EXPECT_EQ(error_of(fs->copy_file("/My Drive/Link", "/My Drive/Link2", vfs::Progress::make(), {})),
            "Link is a shortcut to a folder. Open it and copy what it holds");
  // A shortcut to a file is copied as the file it points at, unlike the folder shortcut above:
  // Copied holds the text of a.txt.
  ASSERT_TRUE(fs->copy_file("/My Drive/FileLink", "/My Drive/Copied", vfs::Progress::make(), {}));
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/Copied", {})), "hello");
  ASSERT_TRUE(fs->copy_file("/Shared with me/given.txt", "/My Drive/given.txt", vfs::Progress::make(), {}));
  EXPECT_EQ(error_of(fs->copy_file("/My Drive/Docs", "/My Drive/Docs/b/again", vfs::Progress::make(), {})),
            "/My Drive/Docs/b/again is inside /My Drive/Docs");
}

TEST_F(DriveFsTest, ACancelledFolderCopyGoesToTheTrash) {
  start({{"slow_copy", 0.4}});
  auto progress = vfs::Progress::make();
  auto copy =
      std::async(std::launch::async, [&] { return fs->copy_file("/My Drive/Docs", "/My Drive/Half", progress, {}); });
  // Once the new folder exists and its first child is on its way, the user cancels.
  while (requests("POST", "/drive/v3/files") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The only post to this exact path so far can be the one that makes Half, since copies of files
  // go to .../copy. The cancel therefore meets a copy that has something to clear away.
  progress->cancel();
  auto copied = copy.get();
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is_cancelled());
  EXPECT_FALSE(fs->exists("/My Drive/Half", {}));
  int trashed = 0;
  for (const auto& r : google->requests())
    trashed += r["method"] == "PATCH" &&
               nlohmann::json::parse(r["body"].get<std::string>()) == nlohmann::json::parse(R"({"trashed": true})");
  // One request trashes Half with whatever it already holds; its children are not trashed one by
  // one.
  EXPECT_EQ(trashed, 1);
}

TEST_F(DriveFsTest, ReadersDownloadOrExport) {
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/a.txt", {})), "hello");
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/Sheet.xlsx", {})), "exported:s1");
  bool exported_as_sheet = false;
  for (const auto& r : google->requests())
    if (r["path"] == "/drive/v3/files/s1/export")
      for (const auto& q : r["query"])
        exported_as_sheet |=
            q[0] == "mimeType" && q[1] == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  EXPECT_TRUE(exported_as_sheet);
  EXPECT_EQ(error_of(fs->get_reader("/My Drive/Survey", {})),
            "Survey only opens in Google Drive in a browser: it has no file to download");
  EXPECT_EQ(error_of(fs->get_reader("/My Drive", {})), "/My Drive is a folder");
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/FileLink", {})), "hello");
}

TEST_F(DriveFsTest, AWriterUploadsANewFileOnShutdown) {
  // Puts the listing of Docs in the cache, where the finished upload must then appear.
  names("/My Drive/Docs");
  auto writer = fs->get_writer("/My Drive/Docs/new.bin", {});
  ASSERT_TRUE(writer) << writer.error().message;
  std::string data(600 * 1024, 'x');
  // The letters repeat every 23 bytes, which divides no power of two. Blocks of such a size that
  // were swapped, lost or doubled would break the pattern, where a single repeated letter would
  // hide a swap.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  ASSERT_TRUE((*writer)->write(bytes(data), {}));
  ASSERT_TRUE((*writer)->shutdown({}));
  const int before = requests("GET", "/drive/v3/files");
  auto size = fs->meta("/My Drive/Docs/new.bin", {});
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size, data.size());
  // The shutdown entered the new file in the cached listing with its size, so meta() above needed
  // no request.
  EXPECT_EQ(requests("GET", "/drive/v3/files"), before);
  EXPECT_EQ(read_all(**fs->get_reader("/My Drive/Docs/new.bin", {})), data);
  auto late = (*writer)->write(bytes("more"), {});
  ASSERT_FALSE(late);
  // Once shut down, the writer refuses data as a closed pipe would, while a second shutdown
  // succeeds, so cleaning up twice does no harm.
  EXPECT_EQ(late.error().os_code, EPIPE);
  EXPECT_TRUE((*writer)->shutdown({}));
}

TEST_F(DriveFsTest, ADroppedWriterLeavesNothing) {
  {
    // The writer is destroyed at the end of this block without a shutdown, which is what makes an
    // upload count.
    auto writer = fs->get_writer("/My Drive/gone.txt", {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(bytes("some bytes"), {}));
  }
  // There is no event to wait for when nothing should happen, so the pause gives a stray upload
  // time to show itself before the cache and then the server are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs->cache().lookup("root", "gone.txt"));
  EXPECT_THAT(names("/My Drive"), ::testing::Not(::testing::Contains("gone.txt")));
}

TEST_F(DriveFsTest, ARefusedUploadFailsTheShutdown) {
  start({{"full", true}});
  auto writer = fs->get_writer("/My Drive/big.bin", {});
  ASSERT_TRUE(writer);
  (void)(*writer)->write(bytes("data"), {});
  // The result of the write is ignored because the refusal may come before or after it returns.
  // The shutdown is where it has to be reported.
  EXPECT_EQ(error_of((*writer)->shutdown({})), "Google Drive storage is full");
  // Full storage is a refusal too, but it must not be taken for a lost sign-in.
  EXPECT_TRUE(fs->signed_in());
}

// A move from Drive to another back end trashes its source item by item: what another client adds just
// before the removal stays in Drive and is named in the answer, beside a whole copy; an untouched
// source goes entirely.
TEST_F(DriveFsTest, AMovedSourceKeepsWhatAnotherClientAddsJustBeforeItsRemoval) {
  struct Case {
    const char* name;
    // Makes the late change through a second client, so it does not pass through the cache of the
    // client that is moving.
    std::function<Result<void>(GoogleDriveFS& other)> late;
    const char* kept;                           // what the answer names; none for an untouched source
    std::vector<std::string> left, left_below;  // what stays in Docs, and in Docs/b
  };
  const Case cases[] = {
      {"file in the moved folder",
       [](GoogleDriveFS& other) { return other.create_file("/My Drive/Docs/late.txt", std::nullopt, {}); },
       "/My Drive/Docs/late.txt",
       {"late.txt"},
       {}},
      {"file in a subfolder",
       [](GoogleDriveFS& other) { return other.create_file("/My Drive/Docs/b/late.txt", std::nullopt, {}); },
       "/My Drive/Docs/b/late.txt",
       {"b"},
       {"late.txt"}},
      {"empty subfolder",
       [](GoogleDriveFS& other) { return other.create_dir("/My Drive/Docs/late", {}); },
       "/My Drive/Docs/late",
       {"late"},
       {}},
      {"untouched", nullptr, nullptr, {}, {}},
  };
  vfs::install_move_stamper(&testing::LateAfterCheck::capture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto other = client();
    // The callback is static and outlives this round, while it refers to this round's case and
    // client. Each round replaces it, and it is cleared after the loop.
    testing::LateAfterCheck::late = [&] {
      if (c.late) {
        ASSERT_TRUE(c.late(*other));
      }
    };
    testing::MemoryStore<> here;
    auto moved = transfer::move_entry({*fs, ""}, "/My Drive/Docs", {here, ""}, "/Docs", vfs::Progress::make(), {});
    if (c.kept) {
      // The move reports failure although the copy is complete, because the source could not be
      // removed entirely.
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message,
                "copied to /Docs, but the original could not be removed: " + std::string(c.kept) +
                    " changed since its metadata was captured; leave it intact and review "
                    "the change before retrying; original kept");
      // What was copied is gone, and the late item stays with the folders that lead to it: a late
      // file in b leaves b in Docs and only late.txt in b.
      EXPECT_EQ(names("/My Drive/Docs"), c.left);
      if (!c.left_below.empty()) {
        EXPECT_EQ(names("/My Drive/Docs/b"), c.left_below);
      }
    } else {
      ASSERT_TRUE(moved) << moved.error().message;
      EXPECT_FALSE(fs->exists("/My Drive/Docs", {}));
    }
    // The copy is whole either way.
    std::vector<std::string> copied;
    // Looks for the three original files and not for the late one, which came after the copy.
    for (const auto& path : {"/Docs/z.txt", "/Docs/a.txt", "/Docs/b/c.txt"})
      if (here.exists(path, {})) copied.push_back(path);
    EXPECT_EQ(copied.size(), 3u);
  }
  testing::LateAfterCheck::late = nullptr;
  // Puts back an empty stamper, so later moves in this process do not run the test's hook.
  vfs::install_move_stamper({});
}

}  // namespace
}  // namespace tovrel::gdrive::drive_fs_test
