// The Drive client over real HTTP against a stand-in for Google on a loopback port, whose addresses
// reach the client through the environment as any other Drive-compatible service's would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/sha256.hpp"
#include "gdrive/api.hpp"
#include "gdrive/fake_google.hpp"
#include "support/env.hpp"

namespace tovrel::gdrive::api {
namespace {

// Drives the real client through sign-in, listing, upload, download, copy and error paths, and
// judges it by the results it returns and by the requests the server logged. Each test calls
// start() first, which launches the server and points the environment at it, then drive() for a
// client with its own tokens. Uploads draw from an in-memory reader that hands out its string
// piece by piece, and downloads are drained by read_all() for comparison with what was sent.
class MemoryBytes final : public vfs::Reader {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    // Capped by what is left, so at_ cannot pass the end; once all is read n is 0, which readers
    // here take as the end.
    const std::size_t n = std::min(into.size(), bytes_.size() - at_);
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

std::string read_all(vfs::Reader& reader) {
  std::string out;
  std::vector<std::byte> buf(100000);
  while (true) {
    auto n = reader.read(buf, {});
    // An error becomes bracketed text in place of the bytes, so the caller's comparison fails and
    // shows the message.
    if (!n) return "<" + n.error().message + ">";
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

struct FakeGoogleFixture : ::testing::Test {
  std::unique_ptr<testing::FakeGoogle> google;
  // Declared after google, so it is destroyed first, while the server still exists.
  std::unique_ptr<testing::EnvScope> env;

  void start(const nlohmann::json& settings = nlohmann::json::object()) {
    google = std::make_unique<testing::FakeGoogle>(settings);
    // The server must be up before this, since its port is part of both addresses. Only the second
    // ends in a slash, so the exact "/token" path expected in the log also shows that joining does
    // not double it.
    env = std::make_unique<testing::EnvScope>(std::initializer_list<std::pair<const char*, std::string>>{
        {"TOVREL_GOOGLE_API_URL", google->base()}, {"TOVREL_GOOGLE_OAUTH_URL", google->base() + "/"}});
  }
  std::unique_ptr<HttpDrive> drive(std::string refresh = "good-refresh",
                                   std::optional<auth::Tokens::Cached> cached = std::nullopt) {
    auto client = http_client();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper must
    // return one.
    EXPECT_TRUE(client) << client.error().message;
    return std::make_unique<HttpDrive>(
        std::make_unique<auth::Tokens>(auth::ClientConfig{"client-1", "shh"}, std::move(refresh), std::move(cached)),
        *client);
  }
};

TEST_F(FakeGoogleFixture, ASessionRefreshesItsTokenAndWorksWithFiles) {
  // With three files in the folder, pages of two force a second request: the first answer carries
  // token "2", the second none.
  start({{"page", 2}});
  auto api = drive();
  auto about = api->about();
  ASSERT_TRUE(about) << about.error().message;
  EXPECT_EQ(about->email, "ann@example.com");
  EXPECT_EQ(about->limit, std::optional<std::uint64_t>(16106127360ULL));

  auto requests = google->requests();
  // Guards the indexing below: entry 0 is the token request that the first call triggers, entry 1
  // the about call itself.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/token");
  EXPECT_EQ(requests[0]["body"],
            "grant_type=refresh_token&refresh_token=good-refresh&client_id=client-1&client_secret=shh");
  bool agent = false;
  for (const auto& h : requests[1]["headers"]) agent = agent || (h[0] == "User-Agent" && h[1] == "Tovrel/0.9.6");
  EXPECT_TRUE(agent);

  auto folder = api->create("root", "Reports", std::string(kFolderType));
  ASSERT_TRUE(folder) << folder.error().message;
  // Two chunks and a bit: 8 MiB, 8 MiB, 3 bytes, each taken whole.
  std::string big(2 * kChunk + 3, '\0');
  // A varying pattern rather than one repeated byte, so the hash comparison tests content as well
  // as length.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  Body body{std::make_unique<MemoryBytes>(big)};
  // Set before the move below, after which body no longer gives access to the flag.
  body.finished->store(true);
  auto uploaded = api->upload(folder->id, "big.bin", std::move(body));
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(uploaded->size, std::optional<std::string>(std::to_string(big.size())));
  for (const char* name : {"a.txt", "b.txt"}) ASSERT_TRUE(api->create(folder->id, name, std::nullopt));

  // Pages of two: the client hands back the token, the caller asks again.
  std::vector<std::string> names;
  std::optional<std::string> page;
  do {
    auto list = api->list(Scope::folder(folder->id), page);
    ASSERT_TRUE(list) << list.error().message;
    for (const auto& f : list->files) names.push_back(f.name);
    page = list->next_page_token;
  } while (page);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("big.bin", "a.txt", "b.txt"));

  auto reader = api->download(uploaded->id, std::nullopt);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(core::sha256_hex(read_all(**reader)), core::sha256_hex(big));
  // Naming a type selects the export route, where the server answers with the id instead of the
  // stored bytes.
  auto exported = api->download(uploaded->id, "image/png");
  ASSERT_TRUE(exported);
  EXPECT_EQ(read_all(**exported), "exported:" + uploaded->id);

  auto renamed = api->update(uploaded->id, FileChanges{.name = "renamed.bin"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "renamed.bin");
  auto copied = api->copy(uploaded->id, "root", "copy.bin");
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->id, uploaded->id);

  // A redirect is followed, with the token, on the same host.
  auto moved = api->get("moved");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->id, "root");

  auto missing = api->get("nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DriveErrorKind::NotFound);

  // One token served the whole session.
  int token_requests = 0;
  for (const auto& r : google->requests()) token_requests += r["path"] == "/token";
  EXPECT_EQ(token_requests, 1);
}

TEST_F(FakeGoogleFixture, AServerThatTakesPartOfEachChunkGetsTheRest) {
  start({{"take", 3000000}});
  auto api = drive();
  std::string bytes(kChunk + 10, 'q');
  // A distinct last byte makes the tail recognisable in the comparison.
  bytes[kChunk + 9] = 'z';
  Body body{std::make_unique<MemoryBytes>(bytes)};
  body.finished->store(true);
  auto uploaded = api->upload("root", "partial.bin", std::move(body));
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  auto reader = api->download(uploaded->id, std::nullopt);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(**reader), bytes);
  std::vector<std::string> ranges;
  for (const auto& r : google->requests())
    if (r["method"] == "PUT")
      for (const auto& h : r["headers"])
        if (h[0] == "Content-Range") ranges.push_back(h[1]);
  // Each resend starts at the count held: 3000000, then 6000000, then the remaining 2388608 bytes
  // fit under the limit and complete the first chunk at 8388608. The total stays "*" until the
  // final ten bytes, when the length is known.
  EXPECT_THAT(ranges, ::testing::ElementsAre("bytes 0-8388607/*", "bytes 3000000-8388607/*", "bytes 6000000-8388607/*",
                                             "bytes 8388608-8388617/8388618"));
}

TEST_F(FakeGoogleFixture, RefusedTokens) {
  start();
  // A stale cached token is refused once, refreshed, and the call goes through.
  auto api = drive("good-refresh", auth::Tokens::Cached{"stale", auth::Tokens::Clock::now() + std::chrono::hours(1)});
  auto about = api->about();
  ASSERT_TRUE(about) << about.error().message;

  // A revoked refresh token ends the call with the sign-in sentence.
  auto revoked = drive("revoked-refresh")->about();
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().kind, DriveErrorKind::SignInExpired);
  // The server's own text is "Bad Request"; the caller must get this sentence instead.
  EXPECT_EQ(revoked.error().message, "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
}

}  // namespace
}  // namespace tovrel::gdrive::api
