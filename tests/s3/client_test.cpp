// The client core over a transport that answers what each case prepares: keys, URLs, the sentences of
// error answers and the health flag, bounded bodies and object metadata.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "s3/s3fs.hpp"
#include "support/shown.hpp"

namespace tovrel::s3 {
namespace {

using tovrel::testing::show;

// A body that fails after its text.
class BrokenBody final : public remote::ResponseBody {
 public:
  explicit BrokenBody(std::string text) : text_(std::move(text)) {}
  // The first call hands over the whole text and leaves the member empty, so the next call fails.
  // With an empty text the very first call fails.
  Result<std::string> next(std::stop_token) override {
    if (!text_.empty()) return std::exchange(text_, "");
    return fail(Error("Connection reset by peer"));
  }

 private:
  std::string text_;
};

// Answers the prepared responses in order and keeps the requests it was given.
class Scripted final : public remote::Transport {
 public:
  // Takes one prepared answer per request, whatever the request asks for, so a test must queue its
  // answers in the order of its calls.
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token) override {
    std::lock_guard lock(mutex_);
    // Recorded before the queue is looked at, so a request that finds no answer still counts as
    // sent.
    sent.push_back(std::move(request));
    // An empty queue acts as an unreachable server. Tests use this to get a transport failure
    // without preparing one.
    if (answers.empty()) return fail(Error("HTTP connection failed: Couldn't connect to server"));
    // The answer is moved out first because pop_front destroys the element.
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }

  std::deque<Result<remote::HttpResponse>> answers;
  std::vector<remote::HttpRequest> sent;

 private:
  // Guards both containers inside execute only. Tests read and fill them directly, which relies on
  // no request running at that moment.
  std::mutex mutex_;
};

auth::Credentials account(std::string endpoint = "http://127.0.0.1:9000/", std::string prefix = "") {
  auth::Credentials c;
  c.connection.endpoint = std::move(endpoint);
  c.connection.bucket = "b";
  c.connection.region = "us-east-1";
  c.connection.prefix = std::move(prefix);
  c.connection.access_key = "AKIDEXAMPLE";
  c.secret_key = "secret";
  return c;
}

struct Connected {
  // Must stay declared before the client: members are initialised in declaration order, and the
  // client's initialiser uses this pointer. The test keeps its own share so it can queue answers
  // and inspect requests later.
  std::shared_ptr<Scripted> transport = std::make_shared<Scripted>();
  S3FS fs;
  explicit Connected(auth::Credentials c = account()) : fs(std::move(c), nullptr, transport) {}
  void answer(int status, std::vector<remote::HttpHeader> headers = {}, std::string body = "") {
    transport->answers.push_back(remote::HttpResponse::of_text(status, std::move(headers), std::move(body)));
  }
};

// Builds the body without a namespace, and the code goes in unescaped, so a case can plant
// malformed codes or bytes.
std::string error_body(std::string_view code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) +
         "</Code><Message>m</Message></Error>";
}

std::string message_of(const Result<vfs::FileMeta>& r) { return r ? "ok" : r.error().message; }

TEST(S3Client, KeysAreThePrefixAndThePath) {
  S3FS plain(account(), nullptr, nullptr);
  S3FS prefixed(account("http://127.0.0.1:9000/", "photos/"), nullptr, nullptr);
  EXPECT_EQ(show(plain.key("/")), "");
  EXPECT_EQ(show(prefixed.key("/")), "photos/");
  EXPECT_EQ(show(prefixed.key("/2024/a b.jpg")), "photos/2024/a b.jpg");
  EXPECT_EQ(show(prefixed.key("/2024/")), "photos/2024/");
  EXPECT_EQ(show(prefixed.key("/a//b")),
            "error: S3: keys with empty, dot or control-character path components cannot be represented in this "
            "folder view");
  EXPECT_EQ(show(prefixed.native("photos/2024/x")), "/2024/x");
  EXPECT_EQ(show(prefixed.native("photos/")), "/");
  // "photo/x" shares its first letters with "photos/" but does not start with the whole prefix,
  // slash included, so it is refused rather than cut.
  EXPECT_EQ(show(prefixed.native("photo/x")), "error: S3: object is outside the connection prefix");
  EXPECT_EQ(show(prefixed.native("photos/a/../b")),
            "error: S3: keys with empty, dot or control-character path components cannot be represented in this "
            "folder view");
}

TEST(S3Client, UrlsArePathStyleWithEachSegmentEncoded) {
  struct Case {
    std::string endpoint;
    // No key and an empty key differ: without one the URL ends at the bucket, "/b", while "" gives
    // "/b/".
    std::optional<std::string> key;
    std::string url;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000/", "a b/c", "http://127.0.0.1:9000/b/a%20b/c"},
      {"http://127.0.0.1:9000/", std::nullopt, "http://127.0.0.1:9000/b"},
      {"http://127.0.0.1:9000/", "", "http://127.0.0.1:9000/b/"},
      {"https://s3.example.com/minio/", "dir/", "https://s3.example.com/minio/b/dir/"},
      {"https://s3.example.com/minio/", std::nullopt, "https://s3.example.com/minio/b"},
      {"https://s3.example.com/", "a//é+%", "https://s3.example.com/b/a//%C3%A9%2B%25"},
      {"http://[::1]:4568/x%20y/", "k", "http://[::1]:4568/x%20y/b/k"},
      {"not a url", "k", "error: S3: invalid endpoint"},
  };
  for (const auto& c : cases) {
    S3FS fs(account(c.endpoint), nullptr, nullptr);
    // The URL step encodes keys that the path view refuses: "a//é+%" keeps its empty segment, "é"
    // becomes its two UTF-8 bytes %C3%A9, and "+" and "%" are escaped. Slashes between segments
    // stay as they are.
    auto url = c.key ? fs.url(std::string_view(*c.key)) : fs.url(std::nullopt);
    EXPECT_EQ(show(url), c.url) << c.endpoint;
  }
}

TEST(S3Client, ErrorAnswersBecomeSentencesAndCredentialTroubleClearsHealth) {
  struct Case {
    int status;
    std::vector<remote::HttpHeader> headers;
    std::string body;
    std::string message;
    // False for the 401 and 403 rows, and also for a 400 whose code names a token or signature
    // problem. Redirects, conflicts and server errors leave the flag set, since the credentials
    // are not at fault.
    bool healthy_after;
  };
  const std::string denied = "Access denied. Check credentials and bucket permissions.";
  const std::string auth_failed = "Authentication failed. Check the access key, secret key, region and system clock.";
  const std::string generic = "Check the S3 endpoint, region and permissions.";
  // The rows pin the edges: a code of 63 letters is shown and one of 64 is dropped, and a region
  // with a space in it is left out of the redirect sentence. The "Big" row has a valid code at the
  // front, but its 65536 spaces of padding push the body over the limit, so the code is lost.
  const Case cases[] = {
      {404, {}, "", "S3: HTTP 404: Bucket or object not found.", true},
      {403, {}, error_body("AccessDenied"), "S3: HTTP 403 (AccessDenied): " + denied, false},
      {401, {}, "", "S3: HTTP 401: " + denied, false},
      {400,
       {},
       error_body("ExpiredToken"),
       "S3: HTTP 400 (ExpiredToken): The session token expired or is invalid. Update credentials in Edit Server.",
       false},
      {403,
       {},
       error_body("InvalidToken"),
       "S3: HTTP 403 (InvalidToken): The session token expired or is invalid. Update credentials in Edit Server.",
       false},
      {400, {}, error_body("SignatureDoesNotMatch"), "S3: HTTP 400 (SignatureDoesNotMatch): " + auth_failed, false},
      {403, {}, error_body("InvalidAccessKeyId"), "S3: HTTP 403 (InvalidAccessKeyId): " + auth_failed, false},
      {301,
       {{"x-amz-bucket-region", "eu-west-1"}},
       error_body("PermanentRedirect"),
       "S3: HTTP 301 (PermanentRedirect): The endpoint redirects. Enter the bucket's final regional endpoint; "
       "redirects are not followed. Bucket region: eu-west-1.",
       true},
      {307,
       {{"x-amz-bucket-region", "eu west"}},
       "",
       "S3: HTTP 307: The endpoint redirects. Enter the bucket's final "
       "regional endpoint; redirects are not followed.",
       true},
      {409,
       {},
       error_body("BucketNotEmpty"),
       "S3: HTTP 409 (BucketNotEmpty): Destination already exists or the object "
       "changed. No overwrite was attempted.",
       true},
      {412,
       {},
       "",
       "S3: HTTP 412: Destination already exists or the object changed. No overwrite was attempted.",
       true},
      {500, {}, error_body("InternalError"), "S3: HTTP 500 (InternalError): " + generic, true},
      // Codes that are too long, not alphanumeric, in another namespace or in a body over the limit are dropped.
      {500, {}, error_body(std::string(64, 'A')), "S3: HTTP 500: " + generic, true},
      {500, {}, error_body(std::string(63, 'A')), "S3: HTTP 500 (" + std::string(63, 'A') + "): " + generic, true},
      {500, {}, error_body("Slow-Down"), "S3: HTTP 500: " + generic, true},
      {500, {}, "<Error xmlns=\"urn:other\"><Code>X</Code></Error>", "S3: HTTP 500: " + generic, true},
      {500,
       {},
       "<Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Code>X</Code></Error>",
       "S3: HTTP 500 (X): " + generic,
       true},
      {500, {}, error_body("Big") + std::string(64 * 1024, ' '), "S3: HTTP 500: " + generic, true},
      {502, {}, "<html>Bad gateway</html>", "S3: HTTP 502: " + generic, true},
      // Without a code, a token problem is known only by its status.
      {400, {}, error_body("ExpiredToken\xff"), "S3: HTTP 400: " + generic, true},
  };
  for (const auto& c : cases) {
    // A new client for each case, because the health flag would otherwise carry over from the case
    // before.
    Connected s3;
    s3.answer(c.status, c.headers, c.body);
    // The body is cut to 80 characters in the failure text only, which keeps the padded row from
    // flooding the output.
    EXPECT_EQ(message_of(s3.fs.head("/k", {})), c.message) << c.status << " " << c.body.substr(0, 80);
    EXPECT_EQ(s3.fs.healthy(), c.healthy_after) << c.message;
  }
}

TEST(S3Client, HealthFollowsTheLastAnswer) {
  Connected s3;
  // Copied before any answer arrives, so a later change seen through it must come from shared
  // state and not from the moment of copying. It also draws on the same queue of answers.
  S3FS copy = s3.fs;
  s3.answer(403);
  s3.answer(200, {{"Content-Length", "3"}});
  EXPECT_EQ(message_of(s3.fs.head("/k", {})), "S3: HTTP 403: Access denied. Check credentials and bucket permissions.");
  EXPECT_FALSE(copy.healthy());  // copies share the flag
  EXPECT_EQ(message_of(copy.head("/k", {})), "ok");
  // Set again by the copy's successful request, so sharing works in both directions and one good
  // answer is enough to recover. Both prepared answers are now used up, and the next request
  // therefore meets an empty queue.
  EXPECT_TRUE(s3.fs.healthy());
  // A transport failure clears it, with the transport's sentence after the service's.
  EXPECT_EQ(message_of(s3.fs.head("/k", {})),
            "S3 connection failed: HTTP connection failed: Couldn't connect to server");
  EXPECT_FALSE(s3.fs.healthy());
}

TEST(S3Client, EveryRequestGoesOutSigned) {
  Connected s3;
  s3.answer(200, {{"Content-Length", "0"}});
  ASSERT_TRUE(s3.fs.head("/dir/a b", {}));
  ASSERT_EQ(s3.transport->sent.size(), 1u);
  const remote::HttpRequest& sent = s3.transport->sent[0];
  EXPECT_EQ(sent.method, "HEAD");
  EXPECT_EQ(sent.url, "http://127.0.0.1:9000/b/dir/a%20b");
  // Keyed by the exact field name, so the lower-case spelling is part of what is checked. Looking
  // up a missing field gives an empty value, which fails the comparison instead of crashing.
  std::map<std::string, std::pair<std::string, bool>> fields;
  for (const auto& h : sent.headers) fields[h.name] = {h.value, h.sensitive};
  // The port belongs to the signed host value, because it is not the default one for the scheme.
  EXPECT_EQ(fields["host"].first, "127.0.0.1:9000");
  // A HEAD request has no body, so the hash is that of an empty payload.
  EXPECT_EQ(fields["x-amz-content-sha256"].first, auth::kEmptyPayloadHash);
  // Only the start is compared: the rest of the field holds the signing date and a signature that
  // changes with it.
  EXPECT_TRUE(fields["authorization"].first.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"));
  EXPECT_TRUE(fields["authorization"].second);  // never shown in a trace

  // A request the signer refuses is never sent.
  auth::Credentials bad = account();
  // A line break cannot be part of a header field's value, and the token would travel in one.
  bad.session_token = "line\nbreak";
  Connected refused(bad);
  EXPECT_EQ(message_of(refused.fs.head("/k", {})), "S3: invalid session token");
  EXPECT_TRUE(refused.transport->sent.empty());
  // Health speaks of what the server answered. A request refused locally learned nothing about it,
  // so the flag keeps its initial value.
  EXPECT_TRUE(refused.fs.healthy());
}

TEST(S3Client, HeadReadsSizeTimeAndTag) {
  struct Case {
    std::string path;
    std::vector<remote::HttpHeader> headers;
    std::string shown;
  };
  // A size may carry a plus sign, but a minus, a trailing space or a missing field fails the whole
  // call. The time is optional: "yesterday" cannot be parsed and simply leaves it unset. The valid
  // date comes out in milliseconds, 1714979289 seconds times 1000.
  const Case cases[] = {
      {"/dir/.hidden",
       {{"Content-Length", "+42"}, {"Last-Modified", "Mon, 06 May 2024 07:08:09 GMT"}, {"ETag", "\"abc\""}},
       ".hidden file 42 1714979289000 hidden"},
      {"/dir/", {{"Content-Length", "0"}, {"Last-Modified", "yesterday"}}, "dir folder 0 none"},
      {"/", {{"Content-Length", "0"}}, "/ folder 0 none"},
      {"/k", {}, "S3: object response has no valid size"},
      {"/k", {{"Content-Length", "-1"}}, "S3: object response has no valid size"},
      {"/k", {{"Content-Length", "12 "}}, "S3: object response has no valid size"},
  };
  for (const auto& c : cases) {
    Connected s3;
    s3.answer(200, c.headers);
    auto m = s3.fs.head(c.path, {});
    // Flattens the record to "name kind size time", with " hidden" added for a name such as
    // ".hidden"; a failure shows as its bare message.
    std::string shown = !m ? m.error().message
                           : m->name + (m->is_dir ? " folder " : " file ") + std::to_string(m->size) + " " +
                                 (m->modified ? std::to_string(*m->modified) : "none") + (m->hidden ? " hidden" : "");
    EXPECT_EQ(shown, c.shown) << c.path;
    if (m) {
      // The path comes back exactly as asked, trailing slash included, although the name has lost
      // it: "/dir/" is named "dir".
      EXPECT_EQ(m->path.str(), c.path);
    }
  }
}

TEST(S3Client, BodiesAreReadUpToTheirLimit) {
  Connected s3;
  auto body = [](std::string text) { return remote::HttpResponse::of_text(200, {}, std::move(text)); };
  // The limit is inclusive: 100 bytes pass under a limit of 100, and the 101 below are refused.
  auto exact = body(std::string(100, 'x'));
  EXPECT_EQ(show(s3.fs.bytes(exact, 100, {})), std::string(100, 'x'));
  auto over = body(std::string(101, 'x'));
  EXPECT_EQ(show(s3.fs.bytes(over, 100, {})), "error: S3: server response is too large");
  // An oversized answer is still an answer, so it does not count as a connection failure.
  EXPECT_TRUE(s3.fs.healthy());
  // Delivers three bytes and then fails. The caller gets the error, not the partial "abc", and
  // unlike the oversized body this clears the health flag, even though the status was 200.
  remote::HttpResponse broken(200, {}, std::make_unique<BrokenBody>("abc"));
  EXPECT_EQ(show(s3.fs.bytes(broken, 100, {})), "error: S3 connection failed: Connection reset by peer");
  EXPECT_FALSE(s3.fs.healthy());
}

}  // namespace
}  // namespace tovrel::s3
