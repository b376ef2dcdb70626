// The requests the WebDAV back end sends for each operation, and how it reads the answers, against a
// scripted transport.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "remote/http_peer.hpp"
#include "webdav/fake_transport.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav::fs_test {
namespace {

using testing::credentials_for;
using testing::FakeTransport;
using testing::ScriptedAnswer;

// 207 is a 2xx status, so send lets it pass. DELETE, MOVE and PUT have to turn it into this error
// themselves, because a Multi-Status answer can hold failures of single resources.
constexpr const char* kPartial =
    "WebDAV: the server reported a partial operation; refresh the folder to inspect the result";
// 412 is the answer when a condition of the request fails, here "Overwrite: F" or If-Match, so the
// message names both causes.
constexpr const char* kRefused412 = "WebDAV: destination already exists or the source changed (412)";

// A Multi-Status answer of resources given as (href, is folder, etag or "").
ScriptedAnswer multistatus(std::vector<std::tuple<std::string, bool, std::string>> resources) {
  // The strings go into the XML as they are, so an href or etag must not contain characters such
  // as "&" or "<".
  std::string body = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)";
  for (const auto& [href, folder, etag] : resources) {
    body += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>";
    if (folder) body += "<d:collection/>";
    // A folder gets an empty length element, which the parser has to accept. The 5 given to files
    // is the size the reading tests expect.
    body += "</d:resourcetype><d:getcontentlength>" + std::string(folder ? "" : "5") + "</d:getcontentlength>";
    body += "<d:getlastmodified>Tue, 15 Dec 2026 10:00:00 GMT</d:getlastmodified>";
    // An empty etag leaves the element out altogether, as a server without tags would.
    if (!etag.empty()) body += "<d:getetag>" + etag + "</d:getetag>";
    body += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  body += "</d:multistatus>";
  return ScriptedAnswer{.status = 207, .body = body};
}

// Keeps the transport beside the file system that uses it, so that a test can look at what was
// sent after each call.
struct Scripted {
  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<WebDavFS> fs;
};

Scripted scripted(std::deque<ScriptedAnswer> answers) {
  auto transport = std::make_shared<FakeTransport>(std::move(answers));
  // Both hold the same transport through shared_ptr. The user name and password make the requests
  // carry an Authorization header, which headers() leaves out.
  return {transport, MUST(WebDavFS::with_transport(credentials_for("http://h/dav/", "ann", "pw"), transport))};
}

// "METHOD url" of each request sent.
template <class T>
std::vector<std::string> lines(const T& t) {
  std::vector<std::string> out;
  // Works on anything with a `sent` list, so FakeTransport and UploadScript can both be passed.
  for (const auto& r : t.sent) out.push_back(r.method + " " + r.url);
  return out;
}

// Authorization is dropped so that a test can compare the complete map without spelling out
// credentials. A repeated name keeps its last value, so this view cannot show duplicates.
std::map<std::string, std::string> headers(const remote::HttpRequest& r) {
  std::map<std::string, std::string> out;
  for (const auto& h : r.headers)
    if (h.name != "Authorization") out[h.name] = h.value;
  return out;
}

TEST(WebDavFsReading, ListsMetaAndPathsFromTheAnswers) {
  // Eight answers for the eight calls below that send a request, used up in that order. Adding or
  // moving a call means moving its answer too.
  auto [t, fs] = scripted({
      multistatus({{"/dav/", true, ""}, {"/dav/b.txt", false, ""}, {"/dav/A/", true, ""}}),
      multistatus({{"/dav/a/", true, ""}, {"/dav/a/x", false, ""}}),
      multistatus({{"/dav/a/x", false, "\"e1\""}}),
      multistatus({{"/dav/a/x", false, ""}}),
      multistatus({{"/dav/a/x", false, ""}}),
      multistatus({{"/dav/other", false, ""}}),
      ScriptedAnswer{.status = 404},
      multistatus({{"/dav/a/b", true, ""}}),
  });
  // The endpoint's own record is found by "/" and left out; folders come first.
  auto root = MUST(fs->list_dir("/", {}));
  // The three records become two entries, and "/A" moves ahead of "/b.txt" although the server
  // named it last.
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].path.str(), "/A");
  EXPECT_EQ(root[1].path.str(), "/b.txt");
  // The answer holds /a itself and x; dropping the folder's own record leaves one.
  EXPECT_EQ(MUST(fs->list_dir("/a", {})).size(), 1u);
  auto meta = MUST(fs->meta("/a/x", {}));
  EXPECT_EQ(meta.size, 5u);
  // Milliseconds since 1970 for the date in multistatus: 20802 days and 10 hours are 1797328800
  // seconds.
  EXPECT_EQ(meta.modified, 1797328800000);
  // The answer does describe /a/x, but as a file, so listing it fails.
  EXPECT_EQ(fs->list_dir("/a/x", {}).error().message, "WebDAV: not a folder");
  EXPECT_EQ(MUST(fs->get_file_size("/a/x", {})), 5u);
  // The request succeeded, yet the sole record is for /dav/other. Records are matched by href
  // rather than taken by position.
  EXPECT_EQ(fs->meta("/a/x", {}).error().message, "WebDAV: folder or file not found in server response");
  EXPECT_EQ(fs->meta("/gone", {}).error().message, "WebDAV: folder or file not found (404)");
  // The dot segment and the closing slash are removed first, then one PROPFIND asks the server
  // about the cleaned path.
  EXPECT_EQ(MUST(fs->canonicalize("/a/./b/", {})), "/a/b");
  // Listings ask for the address with a closing slash and single lookups for the one without,
  // which is why /a/x appears in both forms.
  EXPECT_EQ(lines(*t), (std::vector<std::string>{"PROPFIND http://h/dav/", "PROPFIND http://h/dav/a/",
                                                 "PROPFIND http://h/dav/a/x", "PROPFIND http://h/dav/a/x/",
                                                 "PROPFIND http://h/dav/a/x", "PROPFIND http://h/dav/a/x",
                                                 "PROPFIND http://h/dav/gone", "PROPFIND http://h/dav/a/b"}));
  // Depth 1 asks for the folder and its direct members, depth 0 for the resource alone.
  EXPECT_EQ(headers(t->sent[0])["Depth"], "1");
  EXPECT_EQ(headers(t->sent[2])["Depth"], "0");
}

TEST(WebDavFsReading, TheConnectionTestWantsACollection) {
  // Three answers to the same question: a collection passes, a plain resource is refused although
  // the request succeeded, and a 401 gives the message of send.
  auto [t, fs] = scripted(
      {multistatus({{"/dav/", true, ""}}), multistatus({{"/dav/", false, ""}}), ScriptedAnswer{.status = 401}});
  EXPECT_TRUE(fs->check({}));
  EXPECT_EQ(fs->check({}).error().message, "WebDAV: the address is not a collection (folder)");
  EXPECT_EQ(fs->check({}).error().message,
            "WebDAV: authentication failed (401). Edit Server to check your username and app password");
  EXPECT_EQ(lines(*t), std::vector<std::string>(3, "PROPFIND http://h/dav/"));
  // Nothing but the address itself is judged, so its members are not asked for.
  EXPECT_EQ(headers(t->sent[0])["Depth"], "0");
}

TEST(WebDavFsReading, AListingWithoutTheFolderItselfIsRefused) {
  // Both members are present but /a is not. Without the folder's own record nothing confirms that
  // it is a collection, so the listing fails instead of returning two entries.
  auto [t, fs] = scripted({multistatus({{"/dav/a/x", false, ""}, {"/dav/a/y", false, ""}})});
  EXPECT_EQ(fs->list_dir("/a", {}).error().message, "WebDAV: folder not found in server response");
}

TEST(WebDavFsReading, AnswersWithoutTheServer) {
  // With no answers scripted, the calls below must work from the path or from fixed values; the
  // check of `sent` at the end confirms it.
  auto [t, fs] = scripted({});
  EXPECT_EQ(MUST(fs->home_dir({})), "/");
  // The root has no parent, which is an empty value and not an error. A relative path is an error.
  EXPECT_EQ(MUST(fs->parent("/", {})), std::nullopt);
  EXPECT_EQ(MUST(fs->parent("/a", {})), "/");
  EXPECT_EQ(fs->parent("a", {}).error().message, "WebDAV: invalid path");
  EXPECT_EQ(fs->places({}), (std::vector<vfs::Place>{{"home", "WebDAV", "/"}}));
  // Trashing fails outright and does not fall back to a DELETE, which could not be undone.
  EXPECT_EQ(fs->trash({"/a"}, {}).error().message, "WebDAV has no recoverable trash in Tovrel");
  EXPECT_EQ(fs->symlink("/a", "/b", {}).error().message, "WebDAV does not support this operation");
  EXPECT_EQ(fs->set_mode("/a", 0644, {}).error().message, "WebDAV does not support this operation");
  // Fits the upload tests below, where the requests go out when the writer is shut down and not
  // while it is being written to.
  EXPECT_TRUE(fs->deferred_writer());
  const auto c = fs->capabilities("/");
  // The values are given by position, so reordering the fields of vfs::Capabilities changes what
  // this line checks.
  EXPECT_EQ(c, (vfs::Capabilities{true, std::nullopt, false, false, false, false, true, false, false, false}));
  EXPECT_TRUE(t->sent.empty());
}

TEST(WebDavFsReading, ReadsOnlyCompleteDownloads) {
  // All three statuses are successes for send, but just the 200 promises the whole file. 204 has
  // no content and 206 is a part, so get_reader refuses both instead of handing out a short file.
  auto [t, fs] = scripted({ScriptedAnswer{.status = 200, .body = "hello world"}, ScriptedAnswer{.status = 204},
                           ScriptedAnswer{.status = 206, .body = "part"}});
  auto reader = MUST(fs->get_reader("/f.txt", {}));
  std::string got;
  // Smaller than the 11-byte body, so the text has to come in at least three reads. A read of 0
  // bytes marks the end.
  std::byte buf[4];
  for (;;) {
    const std::size_t n = MUST(reader->read(buf, {}));
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), n);
  }
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(fs->get_reader("/f.txt", {}).error().message, "WebDAV: expected a complete file download");
  EXPECT_EQ(fs->get_reader("/f.txt", {}).error().message, "WebDAV: expected a complete file download");
  EXPECT_EQ(t->sent[0].method, "GET");
  // No Range header is sent, so the server has no cause to answer with a part.
  EXPECT_EQ(headers(t->sent[0]).count("Range"), 0u);
}

TEST(WebDavFsReading, ABrokenDownloadIsAnIoErrorAndTakesTheServerOffline) {
  testing::HttpPeer peer;
  auto fs = MUST(WebDavFS::create(credentials_for(peer.url("/")), WebDavFS::Limits{.read = std::chrono::seconds(1)}));
  auto reader = MUST(fs->get_reader("/stall-body", {}));
  std::byte buf[64];
  // The 5 bytes come back at once although the buffer holds 64: a short read is not the end of the
  // file.
  EXPECT_EQ(MUST(reader->read(buf, {})), 5u);
  // This read waits out the one-second limit. It must fail and not return 0, or the caller would
  // take the 5 bytes for a complete file.
  auto broken = reader->read(buf, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "WebDAV connection failed: the server sent nothing for 1 second");
  EXPECT_EQ(broken.error().os_code, EIO);
  // The head was answered properly, so the flag has to be lowered by the reader's failure, after
  // get_reader has already returned.
  EXPECT_FALSE(fs->live());
}

TEST(WebDavFsChanges, FoldersAndDeletionsSendOneRequest) {
  struct Case {
    const char* what;
    std::function<Result<void>(WebDavFS&)> run;
    // Rows with 0 send nothing, so their answer is not used.
    int status;
    const char* sent;  // "" when nothing is sent
    const char* error;
  };
  // Creating a folder and deleting a tree address the collection with a closing slash; deleting a
  // single item leaves it off. "/a/.." cleans to the root, which shows that the root check works
  // on the cleaned path. A 207 to DELETE becomes the partial-operation error.
  const Case cases[] = {
      {"mkdir", [](WebDavFS& fs) { return fs.create_dir("/new", {}); }, 201, "MKCOL http://h/dav/new/", ""},
      {"mkdir exists", [](WebDavFS& fs) { return fs.create_dir("/new", {}); }, 405, "MKCOL http://h/dav/new/",
       "WebDAV: server returned HTTP 405 Method Not Allowed"},
      {"mkdir root", [](WebDavFS& fs) { return fs.create_dir("/", {}); }, 0, "",
       "WebDAV: the connection's root folder cannot be changed"},
      {"delete tree", [](WebDavFS& fs) { return fs.delete_item("/dir", true, {}); }, 204, "DELETE http://h/dav/dir/",
       ""},
      {"delete one", [](WebDavFS& fs) { return fs.delete_item("/dir", false, {}); }, 204, "DELETE http://h/dav/dir",
       ""},
      {"delete partly", [](WebDavFS& fs) { return fs.delete_item("/dir", true, {}); }, 207, "DELETE http://h/dav/dir/",
       kPartial},
      {"delete root", [](WebDavFS& fs) { return fs.delete_item("/a/..", true, {}); }, 0, "",
       "WebDAV: the connection's root folder cannot be changed"},
  };
  for (const Case& c : cases) {
    auto [t, fs] = scripted({ScriptedAnswer{.status = c.status}});
    auto done = c.run(*fs);
    // Success counts as an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(done ? std::string() : done.error().message, c.error) << c.what;
    EXPECT_EQ(lines(*t), std::string(c.sent).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
        << c.what;
  }
}

TEST(WebDavFsChanges, MovesSendTheSourceTagAndNeverOverwrite) {
  {
    // The PROPFIND comes first because the move needs two facts from it: the source's tag and
    // whether it is a folder.
    auto [t, fs] = scripted({multistatus({{"/dav/a.txt", false, "\"abc\""}}), ScriptedAnswer{.status = 201}});
    ASSERT_TRUE(fs->rename("/a.txt", "/b c.txt", {}));
    EXPECT_EQ(lines(*t), (std::vector<std::string>{"PROPFIND http://h/dav/a.txt", "MOVE http://h/dav/a.txt"}));
    // The complete map is compared, so an unexpected extra header fails too. "Overwrite: F" makes
    // the server refuse an existing destination, and If-Match makes it refuse a source that
    // changed since the PROPFIND.
    EXPECT_EQ(headers(t->sent[1]),
              (std::map<std::string, std::string>{
                  {"Destination", "http://h/dav/b%20c.txt"}, {"Overwrite", "F"}, {"If-Match", "\"abc\""}}));
  }
  {
    // If-Match compares tags strongly, so a weak one (W/) could not match. It is left out, and
    // "Overwrite: F" remains as the guard.
    auto [t, fs] = scripted({multistatus({{"/dav/a.txt", false, "W/\"abc\""}}), ScriptedAnswer{.status = 412}});
    EXPECT_EQ(fs->rename("/a.txt", "/b.txt", {}).error().message, kRefused412);
    EXPECT_EQ(headers(t->sent[1]).count("If-Match"), 0u);
  }
  {
    // The lookup uses the address without a slash. Once the answer says collection, source and
    // destination both get one. No tag was given, so no If-Match is sent.
    auto [t, fs] = scripted({multistatus({{"/dav/d/", true, ""}}), ScriptedAnswer{.status = 201}});
    ASSERT_TRUE(fs->move_item("/d", "/e", vfs::Progress::make(), {}));
    EXPECT_EQ(lines(*t), (std::vector<std::string>{"PROPFIND http://h/dav/d", "MOVE http://h/dav/d/"}));
    EXPECT_EQ(headers(t->sent[1])["Destination"], "http://h/dav/e/");
    EXPECT_EQ(headers(t->sent[1]).count("If-Match"), 0u);
  }
  {
    auto [t, fs] = scripted({multistatus({{"/dav/d/", true, ""}}), ScriptedAnswer{.status = 207}});
    EXPECT_EQ(fs->rename("/d", "/e", {}).error().message, kPartial);
  }
  {
    // A failed lookup ends the rename; no MOVE follows.
    auto [t, fs] = scripted({ScriptedAnswer{.status = 404}});
    EXPECT_EQ(fs->rename("/gone", "/e", {}).error().message, "WebDAV: folder or file not found (404)");
    EXPECT_EQ(t->sent.size(), 1u);
  }
  {
    auto [t, fs] = scripted({});
    EXPECT_EQ(fs->rename("/d", "/d/sub", {}).error().message, "WebDAV: cannot move a folder inside itself");
    EXPECT_EQ(fs->rename("/d", "/d", {}).error().message, "WebDAV: cannot move a folder inside itself");
    EXPECT_EQ(fs->rename("/", "/x", {}).error().message, "WebDAV: the connection's root folder cannot be changed");
    EXPECT_EQ(fs->copy_file("/d", "/d/copy", vfs::Progress::make(), {}).error().message,
              "WebDAV: cannot copy a folder inside itself");
    EXPECT_EQ(fs->copy_file("/f.txt", "/f.txt", nullptr, {}).error().message,
              "WebDAV: cannot copy a folder inside itself");
    EXPECT_EQ(fs->copy_file("/f.txt", "/", nullptr, {}).error().message,
              "WebDAV: the connection's root folder cannot be changed");
    // Cancelled before the call, so the move has to stop ahead of its first PROPFIND.
    auto cancelled = vfs::Progress::make();
    cancelled->cancel();
    EXPECT_EQ(fs->move_item("/a", "/b", cancelled, {}).error().message, "cancelled");
    EXPECT_TRUE(t->sent.empty());
  }
}

TEST(WebDavFsChanges, AMovedTreeIsRemovedEntryByEntryOnlyWhereUnchanged) {
  // The record of /d: a file with a strong tag, one with a weak tag, an empty folder.
  const std::deque<ScriptedAnswer> recording = {
      multistatus({{"/dav/d/", true, ""}}),
      multistatus({{"/dav/d/", true, ""},
                   {"/dav/d/f1.txt", false, "\"s1\""},
                   {"/dav/d/f2.txt", false, "W/\"w2\""},
                   {"/dav/d/e/", true, ""}}),
      multistatus({{"/dav/d/e/", true, "\"e1\""}}),
  };
  auto [t, fs] = scripted(recording);
  const auto record = MUST(fs->prepare_move_removal("/d", {}));
  // The folder itself counts: /d, f1.txt, f2.txt and e. The same record serves each case below,
  // while the answers and the file system are new each time.
  ASSERT_EQ(record.size(), 4u);

  // Folders are locked before their last check and deleted with the lock's token.
  const ScriptedAnswer classes{.status = 200,
                               .headers = {{"DAV", "1,2"}, {"DAV", "<http://apache.org/dav/propset/fs/1>"}}};
  auto locked = [](const char* token) {
    // The header wraps the token in angle brackets, and they return in the condition of the
    // DELETE: "t:e" becomes "(<t:e>)".
    return ScriptedAnswer{.status = 200, .headers = {{"Lock-Token", std::string("<") + token + ">"}}};
  };
  struct Case {
    const char* what;
    std::deque<ScriptedAnswer> answers;
    // Files go before folders and inner folders before outer ones, because a folder can be removed
    // only once its own entries are gone. OPTIONS is sent once, ahead of the first LOCK. A locked
    // folder that has to stay gets an UNLOCK in place of the DELETE.
    std::vector<std::string> sent;
    std::map<std::string, std::string> guards;  // the If-Match (and If) of each DELETE that carries one
    // In the second row new.txt, f1.txt and f2.txt were kept, hence one name and "2 more". The
    // name shown comes first by path, not by time, and the folders that merely contain those
    // entries are not counted.
    const char* error;
  };
  // In the first row f1.txt has a strong tag, so its DELETE carries If-Match and needs no lookup.
  // The weak tag of f2.txt cannot be used that way: a PROPFIND compares it, with "w2" accepted for
  // W/"w2", and the DELETE goes out without a condition. For /d/e the tag read under the lock,
  // "e2", is sent along with the token. The weak tag of /d is left out, so the token guards it
  // alone.
  const Case cases[] = {
      {"nothing changed",
       {ScriptedAnswer{.status = 204}, multistatus({{"/dav/d/f2.txt", false, "\"w2\""}}), ScriptedAnswer{.status = 204},
        classes, locked("t:e"), multistatus({{"/dav/d/e/", true, "\"e2\""}}), ScriptedAnswer{.status = 204},
        locked("t:d"), multistatus({{"/dav/d/", true, "W/\"d\""}}), ScriptedAnswer{.status = 204}},
       {"DELETE http://h/dav/d/f1.txt", "PROPFIND http://h/dav/d/f2.txt", "DELETE http://h/dav/d/f2.txt",
        "OPTIONS http://h/dav/d/", "LOCK http://h/dav/d/e/", "PROPFIND http://h/dav/d/e/", "DELETE http://h/dav/d/e/",
        "LOCK http://h/dav/d/", "PROPFIND http://h/dav/d/", "DELETE http://h/dav/d/"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""},
        {"DELETE http://h/dav/d/e/", "\"e2\""},
        {"DELETE http://h/dav/d/e/ If", "<http://h/dav/d/e/> (<t:e>)"},
        {"DELETE http://h/dav/d/ If", "<http://h/dav/d/> (<t:d>)"}},
       ""},
      {"a file rewritten, one replaced by a folder, a file added",
       {ScriptedAnswer{.status = 412}, multistatus({{"/dav/d/f2.txt/", true, ""}}), classes, locked("t:e"),
        multistatus({{"/dav/d/e/", true, ""}, {"/dav/d/e/new.txt", false, ""}}), ScriptedAnswer{.status = 204},
        locked("t:d"),
        multistatus({{"/dav/d/", true, ""},
                     {"/dav/d/f1.txt", false, ""},
                     {"/dav/d/f2.txt", false, ""},
                     {"/dav/d/e/", true, ""}}),
        ScriptedAnswer{.status = 204}},
       {"DELETE http://h/dav/d/f1.txt", "PROPFIND http://h/dav/d/f2.txt", "OPTIONS http://h/dav/d/",
        "LOCK http://h/dav/d/e/", "PROPFIND http://h/dav/d/e/", "UNLOCK http://h/dav/d/e/", "LOCK http://h/dav/d/",
        "PROPFIND http://h/dav/d/", "UNLOCK http://h/dav/d/"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""}},
       "/d/e/new.txt changed since its metadata was captured; leave it intact and review the change before "
       "retrying; original kept (with 2 more changed or new entries)"},
      {"a folder locked by another client",
       {ScriptedAnswer{.status = 204}, multistatus({{"/dav/d/f2.txt", false, "\"w2\""}}), ScriptedAnswer{.status = 204},
        classes, ScriptedAnswer{.status = 423}, locked("t:d"),
        multistatus({{"/dav/d/", true, ""}, {"/dav/d/e/", true, ""}}), ScriptedAnswer{.status = 204}},
       {"DELETE http://h/dav/d/f1.txt", "PROPFIND http://h/dav/d/f2.txt", "DELETE http://h/dav/d/f2.txt",
        "OPTIONS http://h/dav/d/", "LOCK http://h/dav/d/e/", "LOCK http://h/dav/d/", "PROPFIND http://h/dav/d/",
        "UNLOCK http://h/dav/d/"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""}},
       "/d/e changed since its metadata was captured; leave it intact and review the change before retrying; "
       "original kept"},
      {"a lock whose condition fails on a folder that is there",
       {ScriptedAnswer{.status = 204}, multistatus({{"/dav/d/f2.txt", false, "\"w2\""}}), ScriptedAnswer{.status = 204},
        classes, ScriptedAnswer{.status = 412}, multistatus({{"/dav/d/e/", true, ""}}), locked("t:d"),
        multistatus({{"/dav/d/", true, ""}, {"/dav/d/e/", true, ""}}), ScriptedAnswer{.status = 204}},
       {"DELETE http://h/dav/d/f1.txt", "PROPFIND http://h/dav/d/f2.txt", "DELETE http://h/dav/d/f2.txt",
        "OPTIONS http://h/dav/d/", "LOCK http://h/dav/d/e/", "PROPFIND http://h/dav/d/e", "LOCK http://h/dav/d/",
        "PROPFIND http://h/dav/d/", "UNLOCK http://h/dav/d/"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""}},
       "/d/e changed since its metadata was captured; leave it intact and review the change before retrying; "
       "original kept"},
      {"removed by someone else meanwhile",
       {ScriptedAnswer{.status = 404}, ScriptedAnswer{.status = 404}, classes, ScriptedAnswer{.status = 412},
        ScriptedAnswer{.status = 404}, ScriptedAnswer{.status = 404}},
       {"DELETE http://h/dav/d/f1.txt", "PROPFIND http://h/dav/d/f2.txt", "OPTIONS http://h/dav/d/",
        "LOCK http://h/dav/d/e/", "PROPFIND http://h/dav/d/e", "LOCK http://h/dav/d/"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""}},
       ""},
      {"the server fails",
       {ScriptedAnswer{.status = 500}},
       {"DELETE http://h/dav/d/f1.txt"},
       {{"DELETE http://h/dav/d/f1.txt", "\"s1\""}},
       "WebDAV: server returned HTTP 500 Internal Server Error"},
  };
  // A LOCK refused with 423 leaves the folder in place as changed. After a 412 a PROPFIND decides:
  // if the folder is there it is kept as changed, if it gives 404 it is gone, which is what the
  // removal wanted. A 404 to a DELETE, PROPFIND or LOCK is likewise no error. A 500 stops the
  // whole removal, with no further requests.
  for (const Case& c : cases) {
    auto [t, fs] = scripted(c.answers);
    auto removed = fs->remove_moved("/d", true, record, {});
    EXPECT_EQ(removed ? std::string() : removed.error().message, c.error) << c.what;
    EXPECT_EQ(lines(*t), c.sent) << c.what;
    // A DELETE without a condition adds nothing here, so comparing the complete map also shows
    // which ones went out bare. The If header gets a key of its own, as one DELETE can carry both.
    std::map<std::string, std::string> guards;
    for (const auto& r : t->sent)
      if (auto h = headers(r); r.method == "DELETE") {
        if (h.count("If-Match")) guards[r.method + " " + r.url] = h["If-Match"];
        if (h.count("If")) guards[r.method + " " + r.url + " If"] = h["If"];
      }
    EXPECT_EQ(guards, c.guards) << c.what;
  }

  // A record that is not this tree's is refused before anything is sent.
  auto [u, other] = scripted({});
  EXPECT_EQ(other->remove_moved("/other", true, record, {}).error().message, "WebDAV: invalid source-removal snapshot");
  // Here the path fits but the recorded value is not one that the removal can read. It is refused
  // with the same message.
  EXPECT_EQ(other->remove_moved("/d", true, {{"/d", "[true]"}}, {}).error().message,
            "WebDAV: invalid source-removal snapshot");
  EXPECT_TRUE(u->sent.empty());
}

Result<void> write_all(vfs::Writer& w, std::string_view text) {
  // as_bytes just views the characters as bytes; the text is handed over in a single write.
  return w.write(std::as_bytes(std::span(text.data(), text.size())), {});
}

// The temporary file lies in the destination's own folder. Its 32 hex digits are not known
// beforehand, so the tests match the pattern and then take the name from the PUT.
const std::regex kTemporary("http://h/dav/docs/\\.tovrel-upload-[0-9a-f]{32}");

// The upload's requests, scripted after the PUT from the drawn name.
class UploadScript final : public remote::Transport {
 public:
  // Statuses are used one per request, in order. The tag is the one that a PROPFIND answer reports
  // for the temporary file.
  explicit UploadScript(std::vector<int> statuses, std::string etag = "\"t1\"")
      : statuses_(std::move(statuses)), etag_(std::move(etag)) {}
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token) override {
    std::lock_guard lock(mu_);
    // Recorded before anything else, because the status is looked up below by the length of this
    // list.
    sent.push_back(request);
    if (request.method == "PUT") {
      std::string body;
      auto* stream = std::get_if<remote::BodyStream>(&request.body.data);
      // Twice the 4096 bytes that the test allows for one piece, so the sizes recorded come from
      // the stream and are not cut by this buffer.
      std::byte buf[8192];
      // The stream is drained until it gives 0 bytes. A body that is not a stream leaves the
      // pointer null, and nothing is read.
      for (std::size_t n; stream && (n = MUST((*stream)(buf))) > 0;) {
        pieces.push_back(n);
        body.append(reinterpret_cast<const char*>(buf), n);
      }
      uploaded = body;
    }
    // at() throws when a request arrives that no status was scripted for, so an extra request
    // cannot pass unnoticed.
    const int status = statuses_.at(sent.size() - 1);
    std::string body;
    if (request.method == "PROPFIND") {
      const std::string path = request.url.substr(std::string("http://h").size());
      body = multistatus({{path, false, etag_}}).body;
    }
    auto response = remote::HttpResponse::of_text(status, {}, body);
    // of_text is given a status, headers and a body, so the address has to be set separately.
    response.set_url(request.url);
    return response;
  }
  std::vector<remote::HttpRequest> sent;
  std::string uploaded;
  std::vector<std::size_t> pieces;

 private:
  std::mutex mu_;
  std::vector<int> statuses_;
  std::string etag_;
};

// The counterpart of scripted() for a transport that the test has built itself.
std::shared_ptr<WebDavFS> over(std::shared_ptr<remote::Transport> t) {
  return MUST(WebDavFS::with_transport(credentials_for("http://h/dav/", "ann", "pw"), std::move(t)));
}

TEST(WebDavFsUploads, TheTemporaryFileIsMovedWithoutOverwriteOrRemovedAgain) {
  struct Case {
    const char* what;
    std::vector<int> statuses;  // PUT, PROPFIND, MOVE, DELETE
    std::string etag;
    std::string error;  // "{t}" stands for the temporary path
    std::size_t requests;
  };
  // A refused MOVE is followed by a DELETE of the temporary file, and the MOVE's error stays the
  // one reported. If that DELETE fails as well, its message and the file's path are added. A
  // failed PUT sends no DELETE but names the temporary address, so that the user can look for
  // leftovers.
  const Case cases[] = {
      {"moved", {201, 207, 201}, "\"t1\"", "", 3},
      {"destination exists", {201, 207, 412, 204}, "\"t1\"", kRefused412, 4},
      {"clean-up failed",
       {201, 207, 412, 403},
       "W/\"t1\"",
       std::string(kRefused412) + "; could not remove temporary upload {t}: WebDAV: permission denied (403)",
       4},
      {"put refused", {423}, "", "WebDAV: the resource is locked (423); temporary upload address: {t}", 1},
      {"put partial", {207}, "", std::string(kPartial) + "; temporary upload address: {t}", 1},
  };
  for (const Case& c : cases) {
    auto t = std::make_shared<UploadScript>(c.statuses, c.etag);
    auto fs = over(t);
    auto writer = MUST(fs->get_writer("/docs/r.txt", {}));
    // With at most 4096 bytes to a piece, 10000 bytes need three or more, so the joining of pieces
    // is tested as well.
    ASSERT_TRUE(write_all(*writer, std::string(10000, 'x')));
    auto outcome = writer->shutdown({});
    // An ASSERT, because the lines below index into `sent` by position.
    ASSERT_EQ(t->sent.size(), c.requests) << c.what;
    const std::string put = t->sent[0].url;
    EXPECT_TRUE(std::regex_match(put, kTemporary)) << put;
    // Cuts off the endpoint and leaves the path as the file system sees it, starting with
    // "/docs/", which is the form used in messages.
    const std::string temporary = put.substr(std::string("http://h/dav").size());
    std::string expected = c.error;
    // The 3 is the length of "{t}". Rows without the placeholder stay as they are.
    if (auto at = expected.find("{t}"); at != std::string::npos) expected.replace(at, 3, temporary);
    EXPECT_EQ(outcome ? std::string() : outcome.error().message, expected) << c.what;
    EXPECT_EQ(t->uploaded, std::string(10000, 'x')) << c.what;
    for (std::size_t n : t->pieces) EXPECT_LE(n, 4096u) << c.what;
    // Three requests mean that PUT and PROPFIND went through, so index 2 is the MOVE from the
    // address the PUT wrote to.
    if (c.requests >= 3) {
      EXPECT_EQ(t->sent[2].method, "MOVE");
      EXPECT_EQ(t->sent[2].url, put);
      auto h = headers(t->sent[2]);
      EXPECT_EQ(h["Destination"], "http://h/dav/docs/r.txt");
      EXPECT_EQ(h["Overwrite"], "F");
      EXPECT_EQ(h.count("If-Match"), c.etag.starts_with("W/") ? 0u : 1u) << c.what;
    }
    if (c.requests == 4) {
      EXPECT_EQ(lines(*t)[3], "DELETE " + put);
    }
  }
}

TEST(WebDavFsUploads, EmptyFilesDroppedWritersAndTheRoot) {
  {
    auto t = std::make_shared<UploadScript>(std::vector<int>{201, 207, 201});
    // The template path causes no request: the three sent are the usual PUT, PROPFIND and MOVE of
    // an upload.
    ASSERT_TRUE(over(t)->create_file("/docs/empty.txt", "/ignored/template", {}));
    ASSERT_EQ(t->sent.size(), 3u);
    // The empty body is announced with an explicit length of 0.
    EXPECT_EQ(headers(t->sent[0])["Content-Length"], "0");
    EXPECT_EQ(headers(t->sent[2])["Destination"], "http://h/dav/docs/empty.txt");
  }
  {
    // With an empty script, any request would throw in at().
    auto t = std::make_shared<UploadScript>(std::vector<int>{});
    auto fs = over(t);
    {
      // The writer is destroyed at the end of this block without a shutdown. Since nothing goes
      // out before the shutdown, dropping it discards the text and leaves no temporary file to
      // remove.
      auto writer = MUST(fs->get_writer("/docs/r.txt", {}));
      ASSERT_TRUE(write_all(*writer, "never sent"));
    }
    // Refused when the writer is asked for, before the caller can write anything into it.
    EXPECT_EQ(fs->get_writer("/", {}).error().message, "WebDAV: the connection's root folder cannot be changed");
    EXPECT_EQ(fs->create_file("/", std::nullopt, {}).error().message,
              "WebDAV: the connection's root folder cannot be changed");
    EXPECT_TRUE(t->sent.empty());
  }
}

}  // namespace
}  // namespace tovrel::webdav::fs_test
