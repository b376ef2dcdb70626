// The single requests of the Drive client: what each sends and how its answer is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrive/api.hpp"
#include "gdrive/scripted.hpp"

namespace tovrel::gdrive::api {
namespace {

using testing::reply;
using testing::ScriptedTransport;

// The encoded field list that goes with each request answered by a file record. ListQueries reuses
// it without its first seven characters, "fields=", to nest the same list inside files(...).
constexpr std::string_view kFieldsQuery =
    "fields=id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2CcreatedTime%2CdriveId%2CshortcutDetails%28targetId%2C"
    "targetMimeType%29%2Cowners%28displayName%29%2Ccapabilities%28canEdit%2CcanAddChildren%29";

// The cached token is good for an hour, so no token request comes in between and last() is the
// Drive request just made. The transport must stay declared before the client, because members are
// initialised in that order and the client is built from it.
struct RequestsFixture : ::testing::Test {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // Read anew for each request, so a test can change it between two calls on the same client.
  std::string body = R"({"id":"x"})";
  HttpDrive api{
      std::make_unique<auth::Tokens>(auth::ClientConfig{"id", std::nullopt}, "r",
                                     auth::Tokens::Cached{"tok", auth::Tokens::Clock::now() + std::chrono::hours(1)}),
      testing::scripted_client(transport)};
  RequestsFixture() {
    transport->answer = [this](const testing::Sent&) { return reply(200, body); };
  }
  // Needs at least one request sent before. It returns a copy, which later requests do not change.
  testing::Sent last() { return transport->sent().back(); }
};

TEST_F(RequestsFixture, ListQueries) {
  body = R"({"files":[],"nextPageToken":"p2"})";
  // The part of the URL that all list requests share; the cases below add only what depends on the
  // scope and the page.
  const std::string common = "http://drive.test/drive/v3/files?pageSize=1000&fields=nextPageToken%2Cfiles%28" +
                             std::string(kFieldsQuery.substr(7)) +
                             "%29&supportsAllDrives=true&includeItemsFromAllDrives=true";
  struct Case {
    Scope scope;
    std::optional<std::string> page;
    std::string query;
  };
  // Ids are escaped for the query language first and then for the URL: a'b becomes a\'b and then
  // a%5C%27b. Naming a drive adds corpora and driveId to the query. The page token is encoded too,
  // so its plus sign arrives as %2B and is not read as a space.
  const std::vector<Case> cases = {
      {Scope::folder("root"), std::nullopt, "&q=%27root%27+in+parents+and+trashed+%3D+false"},
      {Scope::folder("a'b"), std::nullopt, "&q=%27a%5C%27b%27+in+parents+and+trashed+%3D+false"},
      {Scope::folder("a\\'b"), std::nullopt, "&q=%27a%5C%5C%5C%27b%27+in+parents+and+trashed+%3D+false"},
      {Scope::folder("f", "D1"), "tok+/",
       "&q=%27f%27+in+parents+and+trashed+%3D+false&corpora=drive&driveId=D1"
       "&pageToken=tok%2B%2F"},
      {Scope::shared_with_me(), std::nullopt, "&q=sharedWithMe+%3D+true+and+trashed+%3D+false"},
  };
  for (const auto& c : cases) {
    auto page = api.list(c.scope, c.page);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->next_page_token, std::optional<std::string>("p2"));
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().url, common + c.query);
    EXPECT_EQ(last().header("Authorization"), "Bearer tok");
  }
  // A record with nothing but an id is accepted, and its missing parts take their defaults. An
  // answer without nextPageToken is the last page.
  body = R"({"files":[{"id":"1"}]})";
  auto final_page = api.list(Scope::folder("root"), std::nullopt);
  ASSERT_TRUE(final_page);
  EXPECT_FALSE(final_page->next_page_token);
  ASSERT_EQ(final_page->files.size(), 1u);
  EXPECT_FALSE(final_page->files[0].capabilities.can_edit);
  EXPECT_TRUE(final_page->files[0].owners.empty());
}

TEST_F(RequestsFixture, FileRecordsAreReadWithDefaults) {
  // Unknown keys are skipped at the top level and inside capabilities alike. An owner without a
  // name is kept, with an empty name, so the list still has two entries.
  body = R"({"id":"i","name":"n","mimeType":"application/vnd.google-apps.shortcut","size":"12",
            "modifiedTime":"m","createdTime":"c","driveId":"d","unknown":{"deep":[1]},
            "shortcutDetails":{"targetId":"t","targetMimeType":"tt"},"owners":[{"displayName":"Ann"},{}],
            "capabilities":{"canEdit":true,"canAddChildren":false,"canDelete":true}})";
  auto file = api.get("i");
  ASSERT_TRUE(file) << file.error().message;
  // Comparing whole records also catches two fields of the same type that were swapped while
  // reading.
  EXPECT_EQ(*file, (DriveFile{"i",
                              "n",
                              "application/vnd.google-apps.shortcut",
                              "12",
                              "m",
                              "c",
                              "d",
                              ShortcutDetails{"t", "tt"},
                              {Owner{"Ann"}, Owner{""}},
                              FileCapabilities{true, false}}));
  EXPECT_EQ(last().url, "http://drive.test/drive/v3/files/i?supportsAllDrives=true&" + std::string(kFieldsQuery));
}

TEST_F(RequestsFixture, About) {
  struct Case {
    std::string quota;
    std::optional<std::uint64_t> limit;
    std::uint64_t usage;
  };
  // Quota numbers arrive as text. A limit that is missing, negative or not a number means no
  // limit, not a limit of zero. A usage that cannot be read, or that is too large for 64 bits like
  // the last one, counts as 0.
  const std::vector<Case> cases = {
      {R"({"usage":"12345"})", std::nullopt, 12345},
      {R"({"limit":"16106127360","usage":"+7"})", 16106127360ULL, 7},
      {R"({"limit":"-1","usage":"abc"})", std::nullopt, 0},
      {R"({"limit":"lots","usage":"99999999999999999999"})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    body = R"({"user":{"emailAddress":"ann@example.com","displayName":"Ann"},"storageQuota":)" + c.quota + "}";
    auto about = api.about();
    ASSERT_TRUE(about) << about.error().message;
    EXPECT_EQ(about->email, "ann@example.com");
    EXPECT_EQ(about->display_name, "Ann");
    EXPECT_EQ(about->limit, c.limit) << c.quota;
    EXPECT_EQ(about->usage, c.usage) << c.quota;
  }
  // The request does not depend on the answers, so checking the last one is enough.
  EXPECT_EQ(last().url,
            "http://drive.test/drive/v3/about?fields=user%28emailAddress%2CdisplayName%29%2CstorageQuota%28limit%2C"
            "usage%29");
}

TEST_F(RequestsFixture, ChangesSendOnlyWhatIsSet) {
  struct Case {
    FileChanges changes;
    std::string query;
    std::string body;
  };
  // The new name and the trashed flag travel in the JSON body, the parents in the query. A flag
  // set to false is still sent, since it differs from one that is not set. With only parents to
  // change, the body is an empty object and not an empty text.
  const std::vector<Case> cases = {
      {FileChanges{.trashed = true}, "", R"({"trashed":true})"},
      {FileChanges{.name = "b", .trashed = false}, "", R"({"name":"b","trashed":false})"},
      {FileChanges{.add_parents = "P2", .remove_parents = "P1"}, "&addParents=P2&removeParents=P1", "{}"},
      {FileChanges{.name = "c", .remove_parents = "P1"}, "&removeParents=P1", R"({"name":"c"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(api.update("F", c.changes));
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().url,
              "http://drive.test/drive/v3/files/F?supportsAllDrives=true&" + std::string(kFieldsQuery) + c.query);
    // The bodies are compared as text, so the order of the keys matters as well as their values.
    EXPECT_EQ(last().body, c.body);
    EXPECT_EQ(last().header("Content-Type"), "application/json");
  }
}

TEST_F(RequestsFixture, CreateAndCopy) {
  // Without a type the body has no mimeType at all. The quotes in the name must come out escaped.
  ASSERT_TRUE(api.create("P", "new \"one\"", std::nullopt));
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().url, "http://drive.test/drive/v3/files?supportsAllDrives=true&" + std::string(kFieldsQuery));
  EXPECT_EQ(last().body, R"({"name":"new \"one\"","parents":["P"]})");
  ASSERT_TRUE(api.create("P", "d", std::string(kFolderType)));
  EXPECT_EQ(last().body, R"({"mimeType":"application/vnd.google-apps.folder","name":"d","parents":["P"]})");
  // The arguments are the file, the new parent and the new name. Only the file goes into the URL;
  // the other two make up the body.
  ASSERT_TRUE(api.copy("F", "P", "c"));
  EXPECT_EQ(last().url, "http://drive.test/drive/v3/files/F/copy?supportsAllDrives=true&" + std::string(kFieldsQuery));
  EXPECT_EQ(last().body, R"({"name":"c","parents":["P"]})");
}

TEST_F(RequestsFixture, SharedDrivesAreWritableFolders) {
  // Drives come in a shape of their own and are turned into file records, so that callers can
  // treat them like any folder in a listing.
  body = R"({"drives":[{"id":"D","name":"Team","createdTime":"2024-01-01T00:00:00Z"},{"id":"E","name":"Old"}],
            "nextPageToken":"more"})";
  auto page = api.shared_drives(std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(last().url,
            "http://drive.test/drive/v3/drives?pageSize=100&fields=nextPageToken%2Cdrives%28id%2Cname"
            "%2CcreatedTime%29");
  EXPECT_EQ(page->next_page_token, std::optional<std::string>("more"));
  ASSERT_EQ(page->files.size(), 2u);
  // The folder type and both capabilities are filled in by the client, as the answer has neither.
  // The drive's id is used twice: as the id of the item and as the drive it belongs to.
  EXPECT_EQ(page->files[0], (DriveFile{"D",
                                       "Team",
                                       std::string(kFolderType),
                                       std::nullopt,
                                       std::nullopt,
                                       "2024-01-01T00:00:00Z",
                                       "D",
                                       std::nullopt,
                                       {},
                                       FileCapabilities{true, true}}));
  EXPECT_FALSE(page->files[1].created_time);
  // The token of the previous page is passed on as the last parameter of the query.
  ASSERT_TRUE(api.shared_drives("more"));
  EXPECT_THAT(last().url, ::testing::EndsWith("&pageToken=more"));
}

TEST_F(RequestsFixture, DownloadsStreamTheBody) {
  body = "contents of the file";
  auto reader = api.download("F", std::nullopt);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(last().url, "http://drive.test/drive/v3/files/F?alt=media&supportsAllDrives=true");
  std::string got;
  // The buffer is smaller than the 20 bytes of the body, so the reader has to keep its place over
  // at least three reads.
  std::array<std::byte, 7> buf;
  while (true) {
    auto n = (*reader)->read(buf, {});
    ASSERT_TRUE(n);
    // A read of zero bytes marks the end of the body, not an error.
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(got, body);

  // With an export type the request goes to the export address and names the wanted type, in place
  // of asking for the stored bytes with alt=media.
  ASSERT_TRUE(api.download("G", "image/png"));
  EXPECT_EQ(last().url, "http://drive.test/drive/v3/files/G/export?mimeType=image%2Fpng");
}

}  // namespace
}  // namespace tovrel::gdrive::api
