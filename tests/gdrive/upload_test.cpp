// The resumable upload: chunks, their ranges, the server's acknowledgements, and the ways it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "gdrive/api.hpp"
#include "gdrive/scripted.hpp"

namespace tovrel::gdrive::api {
namespace {

using testing::reply;
using testing::ScriptedTransport;

// Runs `HttpDrive::upload` against a scripted transport and checks the requests it makes: a POST
// that opens a session, PUT requests that carry the data to the address from the Location header,
// and a DELETE when the source of the data gives out. A test queues its answers to the chunks in
// `chunk_answers`; once the queue is empty, the script answers 200 with the finished file. The
// transport remembers what it was sent, so a test calls `reset()` before another upload whose
// requests it counts.
constexpr const char* kSession = "http://drive.test/upload/drive/v3/files?uploadType=resumable&upload_id=U1";
// The size of a full chunk, 8 MiB. Ranges name the last byte and not the count, so such a chunk
// ends at 8388607.
constexpr std::size_t kFull = 8388608;

// Bytes from memory, at most `piece` per read, then an end of data or a failure.
class BytesReader final : public vfs::Reader {
 public:
  // With `failure` set, the bytes are still delivered first and the error takes the place of the
  // end of data.
  BytesReader(std::string bytes, std::optional<std::string> failure = std::nullopt)
      : bytes_(std::move(bytes)), failure_(std::move(failure)) {}
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token) override {
    if (at_ == bytes_.size()) {
      if (failure_) return fail(Error(*failure_));
      return 0;
    }
    // Hands out at most 1 MiB, so a full chunk takes at least eight reads and the upload has to
    // gather short reads rather than send each as a chunk.
    const std::size_t n = std::min({into.size(), bytes_.size() - at_, std::size_t(1 << 20)});
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::optional<std::string> failure_;
  std::size_t at_ = 0;
};

// The letters repeat every 26 bytes, so data taken from a wrong offset tends to show: byte 5000000
// is 's', because 5000000 % 26 is 18.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

struct UploadFixture : ::testing::Test {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::deque<Result<remote::HttpResponse>> chunk_answers;  // answers to the chunk requests, in order
  // One Location header is sent for each entry, so an empty list means an answer without the
  // header.
  std::vector<std::string> location = {kSession};
  std::vector<std::chrono::milliseconds> sleeps;

  UploadFixture() { reset(); }
  // A new transport, and the default answers.
  void reset() {
    // The transport has no way to forget its requests, so a new one takes its place. The answers
    // queued for an earlier upload go as well, which is why tests queue theirs after this call.
    transport = std::make_shared<ScriptedTransport>();
    chunk_answers.clear();
    location = {kSession};
    sleeps.clear();
    transport->answer = [this](const testing::Sent& s) -> Result<remote::HttpResponse> {
      if (s.method == "POST") {
        std::vector<remote::HttpHeader> headers;
        for (const auto& l : location) headers.push_back({"Location", l});
        return reply(200, "", headers);
      }
      // The status of this answer must not matter: the tests expect the upload's own error, not
      // one about the DELETE.
      if (s.method == "DELETE") return reply(499);
      // Thanks to this default, a test lists just the answers that come before the final one.
      if (chunk_answers.empty()) return reply(200, R"({"id":"new","name":"f"})");
      auto next = std::move(chunk_answers.front());
      chunk_answers.pop_front();
      return next;
    };
  }

  DriveResult<DriveFile> upload(std::string bytes, bool finished = true,
                                std::optional<std::string> failure = std::nullopt) {
    // The cached token is good for an hour, so no token request mixes with the requests being
    // counted.
    HttpDrive api(
        std::make_unique<auth::Tokens>(auth::ClientConfig{"id", std::nullopt}, "r",
                                       auth::Tokens::Cached{"tok", auth::Tokens::Clock::now() + std::chrono::hours(1)}),
        testing::scripted_client(transport), [this](std::chrono::milliseconds d, std::stop_token) {
          // Notes the pause and returns at once, so a retry costs the test no time.
          sleeps.push_back(d);
          return true;
        });
    Body body{std::make_unique<BytesReader>(std::move(bytes), std::move(failure))};
    // Tells the upload whether the writer completed its data. An end of data with this flag false
    // must not pass for the end of the file.
    body.finished->store(finished);
    return api.upload("P", "f", std::move(body));
  }
  // Selects by address and not by method, so a DELETE to the session would be counted too. The
  // opening POST is not, as its address has no upload_id.
  std::vector<testing::Sent> chunks() { return transport->sent_to(kSession); }
  // `last` is the index of the last byte held, so 4 means five bytes. Without a value the Range
  // header is left out, which says that nothing is held yet.
  static Result<remote::HttpResponse> acknowledged(std::optional<std::uint64_t> last) {
    std::vector<remote::HttpHeader> headers;
    if (last) headers.push_back({"Range", "bytes=0-" + std::to_string(*last)});
    return reply(308, "", headers);
  }
};

TEST_F(UploadFixture, StartsASessionAndSendsOneChunk) {
  auto file = upload("abc");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->id, "new");
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url,
            "http://drive.test/upload/drive/v3/files?uploadType=resumable&supportsAllDrives=true&fields=id%2Cname%2C"
            "mimeType%2Csize%2CmodifiedTime%2CcreatedTime%2CdriveId%2CshortcutDetails%28targetId%2CtargetMimeType%29%2C"
            "owners%28displayName%29%2Ccapabilities%28canEdit%2CcanAddChildren%29");
  EXPECT_EQ(sent[0].body, R"({"name":"f","parents":["P"]})");
  EXPECT_THAT(sent[0].header("Content-Type"), ::testing::StartsWith("application/json"));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].url, kSession);
  EXPECT_EQ(sent[1].header("Content-Range"), "bytes 0-2/3");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].body, "abc");
}

TEST_F(UploadFixture, ChunkRangesBySize) {
  struct Case {
    std::size_t size;
    std::vector<std::optional<std::uint64_t>> acks;  // 308 answers before the final 200
    std::vector<std::string> ranges;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases = {
      {0, {}, {"bytes */0"}, {0}},
      {kFull, {kFull - 1}, {"bytes 0-8388607/*", "bytes */8388608"}, {kFull, 0}},
      {kFull + 1, {kFull - 1}, {"bytes 0-8388607/*", "bytes 8388608-8388608/8388609"}, {kFull, 1}},
      // A part of the chunk taken: the rest follows, and progress resets the stalls.
      {kFull + 1,
       {4999999, 4999999, 4999999, kFull - 1},
       {"bytes 0-8388607/*", "bytes 5000000-8388607/*", "bytes 5000000-8388607/*", "bytes 5000000-8388607/*",
        "bytes 8388608-8388608/8388609"},
       {kFull, 3388608, 3388608, 3388608, 1}},
      // The first request of a chunk answered without a range counts as a stall, not as a loss.
      {kFull,
       {std::nullopt, kFull - 1},
       {"bytes 0-8388607/*", "bytes 0-8388607/*", "bytes */8388608"},
       {kFull, kFull, 0}},
      // The last chunk acknowledged whole with a 308: a closing request follows.
      {5, {4}, {"bytes 0-4/5", "bytes */5"}, {5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    reset();
    for (auto ack : c.acks) chunk_answers.push_back(acknowledged(ack));
    const std::string bytes = pattern(c.size);
    auto file = upload(bytes);
    ASSERT_TRUE(file) << file.error().message;
    auto sent = chunks();
    // Has to stop the test on a mismatch, because the loop indexes `ranges` and `lengths` by
    // request; a row needs as many of one as of the other.
    ASSERT_EQ(sent.size(), c.ranges.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].header("Content-Range"), c.ranges[i]) << i;
      EXPECT_EQ(sent[i].body.size(), c.lengths[i]) << i;
    }
    // What went up, without repeats, is the file.
    if (c.size == kFull + 1 && c.acks.size() == 4) {
      // The second request begins at the first byte the server did not hold, and the fifth is the
      // one byte beyond the full chunk.
      EXPECT_EQ(sent[1].body, bytes.substr(5000000, 3388608));
      EXPECT_EQ(sent[4].body, bytes.substr(kFull));
    }
  }
}

TEST_F(UploadFixture, Failures) {
  struct Case {
    std::size_t size;
    std::vector<std::optional<std::uint64_t>> acks;
    std::string message;
    std::size_t chunks;
  };
  // Three answers in a row without progress end the upload. In the first row the first answer is
  // progress and three stalls follow, making 4 requests; in the second nothing is ever held, so 3
  // are enough. An acknowledgement that falls back, from 4999999 to 99 or to none, means lost
  // data. So does a last chunk held in part: 5 of 10 bytes, or none.
  const std::vector<Case> cases = {
      {kFull + 1, {4999999, 4999999, 4999999, 4999999}, "Google Drive stopped accepting the upload", 4},
      {kFull + 1, {std::nullopt, std::nullopt, std::nullopt}, "Google Drive stopped accepting the upload", 3},
      {kFull + 1, {4999999, std::nullopt}, "Google Drive lost part of the upload", 2},
      {kFull + 1, {4999999, 99}, "Google Drive lost part of the upload", 2},
      {10, {4}, "Google Drive lost part of the upload", 1},
      {10, {std::nullopt}, "Google Drive lost part of the upload", 1},
      // A server that keeps answering the closing request with 308 does not hold the upload for ever.
      {5, {4, 4, 4, 4}, "Google Drive stopped accepting the upload", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reset();
    for (auto ack : c.acks) chunk_answers.push_back(acknowledged(ack));
    auto file = upload(pattern(c.size));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
    EXPECT_EQ(file.error().kind, DriveErrorKind::Other);
    EXPECT_EQ(chunks().size(), c.chunks);
    // The empty prefix matches every request, and the one on top of the chunks is the POST that
    // opened the session.
    EXPECT_TRUE(transport->sent_to("").size() == c.chunks + 1);  // no abandon request
  }
}

TEST_F(UploadFixture, AWriterThatWentAbandonsTheSession) {
  // The ten bytes do not fill a chunk, so the upload reaches the end of data before it sends
  // anything and finds the flag false. The POST and the DELETE are then the whole exchange.
  auto file = upload(pattern(10), /*finished=*/false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "upload cancelled");
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].url, kSession);
  // The DELETE carries no bearer token, unlike the chunk requests.
  EXPECT_EQ(sent[1].header("Authorization"), "<none>");

  reset();
  // Here the flag is true, but the reader fails after its ten bytes, and that error becomes part
  // of the message.
  auto broken = upload(pattern(10), true, "Input/output error");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "upload interrupted: Input/output error");
  EXPECT_EQ(transport->sent().back().method, "DELETE");
}

TEST_F(UploadFixture, TheSessionAddressMustBeUsable) {
  // In order: no header, an empty one, another host, and a control character in the address. Chunk
  // requests carry the bearer token, so the upload must end after the POST without sending
  // anything to such an address.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{}, {""}, {"http://elsewhere.test/upload?id=1"}, {"http://drive.test/\x01"}}) {
    reset();
    location = bad;
    auto file = upload("abc");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Google Drive did not start the upload");
    EXPECT_EQ(transport->sent().size(), 1u);
  }
  // A relative address is on the upload host.
  reset();
  // Joined to the upload host this is exactly `kSession`, which is how `chunks()` finds the
  // request.
  location = {"/upload/drive/v3/files?uploadType=resumable&upload_id=U1"};
  ASSERT_TRUE(upload("abc"));
  EXPECT_EQ(chunks().size(), 1u);
}

TEST_F(UploadFixture, AFailedChunkIsRetriedAsItWas) {
  // A 503 is worth another try after one pause. The repeat has the same range and bytes, so a
  // chunk has to be kept until the server has answered for it.
  chunk_answers.push_back(reply(503));
  auto file = upload("abc");
  ASSERT_TRUE(file) << file.error().message;
  auto sent = chunks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Content-Range"), "bytes 0-2/3");
  EXPECT_EQ(sent[1].body, "abc");
  EXPECT_EQ(sleeps.size(), 1u);

  // A refusal ends it without an abandon request.
  reset();
  // The reason in the body picks the message. A refusal is final, so the two requests are the POST
  // and one chunk, with no retry and no DELETE.
  chunk_answers.push_back(reply(403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})"));
  auto full = upload("abc");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "Google Drive storage is full");
  EXPECT_EQ(full.error().kind, DriveErrorKind::Forbidden);
  EXPECT_EQ(transport->sent().size(), 2u);
}

}  // namespace
}  // namespace tovrel::gdrive::api
