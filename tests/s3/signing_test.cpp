#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "s3/auth.hpp"

namespace tovrel::s3::auth {
namespace {

using namespace std::chrono;

// The published example account of the S3 signing documentation.
Credentials example_account(std::string token = "") {
  Credentials c;
  c.connection.region = "us-east-1";
  c.connection.access_key = "AKIAIOSFODNN7EXAMPLE";
  c.secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  c.session_token = std::move(token);
  return c;
}

const system_clock::time_point kExampleTime = sys_days{2013y / May / 24};

std::string header(const Signable& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "(none)";
}

std::string between(const std::string& text, std::string_view from, std::string_view to) {
  auto start = text.find(from);
  if (start == std::string::npos) return "(none)";
  start += from.size();
  return text.substr(start, text.find(to, start) - start);
}

std::string signature(const Signable& r) { return between(header(r, "authorization") + "\n", "Signature=", "\n"); }
std::string signed_headers(const Signable& r) { return between(header(r, "authorization"), "SignedHeaders=", ","); }

Signable signed_request(Signable r, const Credentials& c = example_account(), std::string_view hash = kEmptyPayloadHash,
                        system_clock::time_point at = kExampleTime) {
  auto done = sign(r, c, hash, at);
  EXPECT_TRUE(done) << done.error().message;
  return r;
}

TEST(S3Signing, PublishedExamplesGiveThePublishedSignatures) {
  struct Case {
    Signable request;
    std::string payload_hash;
    std::string signature;
  };
  const Case cases[] = {
      {{"GET", "https://examplebucket.s3.amazonaws.com/test.txt", {{"Range", "bytes=0-9"}}},
       std::string(kEmptyPayloadHash),
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {{"PUT",
        "https://examplebucket.s3.amazonaws.com/test%24file.text",
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}},
       core::sha256_hex("Welcome to Amazon S3."),
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {{"GET", "https://examplebucket.s3.amazonaws.com/?lifecycle", {}},
       std::string(kEmptyPayloadHash),
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {{"GET", "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", {}},
       std::string(kEmptyPayloadHash),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    Signable r = signed_request(c.request, example_account(), c.payload_hash);
    EXPECT_EQ(signature(r), c.signature) << c.request.url;
    EXPECT_EQ(header(r, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(header(r, "x-amz-content-sha256"), c.payload_hash);
    EXPECT_EQ(header(r, "host"), "examplebucket.s3.amazonaws.com");
    EXPECT_TRUE(header(r, "authorization")
                    .starts_with("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                                 "SignedHeaders="));
  }
}

TEST(S3Signing, HmacMatchesTheStandardVectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than a block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    auto mac = hmac(c.key, c.data);
    EXPECT_EQ(core::to_hex(mac.data(), mac.size()), c.mac) << c.data;
  }
}

TEST(S3Signing, EncodingKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"AZaz09-._~", "AZaz09-._~"},     {"a b/c", "a%20b%2Fc"},
      {"é", "%C3%A9"}, {"+*%=&?", "%2B%2A%25%3D%26%3F"}, {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode(text), encoded) << text;
}

TEST(S3Signing, TheQueryIsSentExactlyAsSigned) {
  const std::pair<std::string, std::string> cases[] = {
      {"/b?prefix=a&list-type=2&encoding-type=url", "/b?encoding-type=url&list-type=2&prefix=a"},
      {"/b?a=2&a=1", "/b?a=1&a=2"},
      {"/b?v=x+y", "/b?v=x%20y"},
      {"/b?v=a~b.c", "/b?v=a~b.c"},
      {"/b?v=%C3%A9", "/b?v=%C3%A9"},
      {"/b?v=a%2fb", "/b?v=a%2Fb"},
      {"/b?v=%FF", "/b?v=%EF%BF%BD"},  // not UTF-8: the replacement character
      {"/b?&&flag&", "/b?flag="},
      {"/b?x=1=2", "/b?x=1%3D2"},
      {"/b", "/b"},
      {"/b?", "/b"},
  };
  for (const auto& [sent, canonical] : cases) {
    Signable r = signed_request({"GET", "http://127.0.0.1:9000" + sent, {}});
    EXPECT_EQ(r.url, "http://127.0.0.1:9000" + canonical) << sent;
  }
  // The same query in another order signs the same.
  EXPECT_EQ(signature(signed_request({"GET", "http://h/b?b=1&a=2", {}})),
            signature(signed_request({"GET", "http://h/b?a=2&b=1", {}})));
}

TEST(S3Signing, SignedHeadersAreTheRequestsOwnButNeverLengthOrAgent) {
  EXPECT_EQ(signed_headers(signed_request({"GET", "http://h/b/k", {}})), "host;x-amz-content-sha256;x-amz-date");
  Signable with_token = signed_request({"GET", "http://h/b/k", {}}, example_account("token/+="));
  EXPECT_EQ(signed_headers(with_token), "host;x-amz-content-sha256;x-amz-date;x-amz-security-token");
  EXPECT_EQ(header(with_token, "x-amz-security-token"), "token/+=");

  Signable put = signed_request(
      {"PUT",
       "http://h/b/k",
       {{"If-None-Match", "*"}, {"Content-Length", "5"}, {"User-Agent", "Tovrel/0.9.6"}, {"Host", "elsewhere"}}});
  EXPECT_EQ(signed_headers(put), "host;if-none-match;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(header(put, "host"), "h");
  EXPECT_EQ(header(put, "Host"), "(none)");  // replaced, not sent twice
  EXPECT_EQ(header(put, "Content-Length"), "5");
  // Length and agent do not enter the signature at all.
  EXPECT_EQ(signature(put), signature(signed_request({"PUT", "http://h/b/k", {{"If-None-Match", "*"}}})));
}

TEST(S3Signing, HeaderValuesAreSignedWithSingleSpaces) {
  auto sig = [](std::string value) {
    return signature(signed_request({"GET", "http://h/b/k", {{"x-amz-meta-note", std::move(value)}}}));
  };
  EXPECT_EQ(sig("one  \t two"), sig("one two"));
  EXPECT_EQ(sig("\t one two "), sig("one two"));
  EXPECT_NE(sig("onetwo"), sig("one two"));
}

TEST(S3Signing, TheHostNamesOnlyAPortThatIsNotTheDefault) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:4568/b", "127.0.0.1:4568"},
      {"https://s3.example.com:443/b", "s3.example.com"},
      {"http://s3.example.com:80/b", "s3.example.com"},
      {"https://s3.example.com:80/b", "s3.example.com:80"},
      {"http://[::1]:9000/b", "[::1]:9000"},
      {"https://s3.example.com/b", "s3.example.com"},
      {"HTTPS://S3.Example.COM:443/b", "s3.example.com"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(header(signed_request({"GET", url, {}}), "host"), host) << url;
}

TEST(S3Signing, DateAndScopeComeFromOneClockReading) {
  auto just_before_midnight = sys_days{2025y / January / 2} - milliseconds(1);
  Signable r = signed_request({"GET", "http://h/b", {}}, example_account(), kEmptyPayloadHash, just_before_midnight);
  EXPECT_EQ(header(r, "x-amz-date"), "20250101T235959Z");
  EXPECT_NE(header(r, "authorization").find("/20250101/us-east-1/s3/aws4_request"), std::string::npos);
  // The signature depends on the moment: the same request a second later signs differently.
  EXPECT_NE(signature(r), signature(signed_request({"GET", "http://h/b", {}}, example_account(), kEmptyPayloadHash,
                                                   just_before_midnight + seconds(1))));
}

TEST(S3Signing, ForbiddenBytesFailBeforeAnythingIsSent) {
  struct Case {
    Signable request;
    Credentials credentials;
    std::string payload_hash;
    std::string message;
  };
  Credentials bad_key = example_account();
  bad_key.connection.access_key = "AKIA\x01";
  const Case cases[] = {
      {{"GET", "http://h/b", {}}, example_account(), "abc\n", "S3: invalid signing header"},
      {{"GET", "http://h/b", {}},
       example_account("tok\nen"),
       std::string(kEmptyPayloadHash),
       "S3: invalid session token"},
      {{"GET", "http://h/b", {}}, example_account("tokén"), std::string(kEmptyPayloadHash), "S3: invalid header"},
      {{"GET", "http://h/b", {{"x-amz-meta-a", "caf\xc3\xa9"}}},
       example_account(),
       std::string(kEmptyPayloadHash),
       "S3: invalid header"},
      {{"GET", "http://h/b", {}}, bad_key, std::string(kEmptyPayloadHash), "S3: invalid access key"},
  };
  for (const auto& c : cases) {
    Signable r = c.request;
    auto done = sign(r, c.credentials, c.payload_hash, kExampleTime);
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(r.headers, c.request.headers) << c.message;  // untouched
    EXPECT_EQ(r.url, c.request.url);
  }
}

}  // namespace
}  // namespace tovrel::s3::auth
