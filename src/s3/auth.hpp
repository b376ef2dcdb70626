#pragma once
// What an S3 connection signs in with, and the request signing every S3 request passes through
// (AWS Signature Version 4, service "s3", a signing key derived anew for each request).
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tovrel::s3::auth {

// A saved S3 connection without its secrets.
struct Connection {
  std::string target;    // "s3:" and the server key
  std::string endpoint;  // a normalized http(s) URL whose path ends with "/"
  std::string bucket;
  std::string region;
  std::string prefix;  // empty, or a key prefix ending with "/"
  std::string access_key;
  bool temporary = false;  // a session token is in use
};

struct Credentials {
  Connection connection;
  std::string secret_key;
  std::string session_token;  // empty: none
};

// SHA-256 of the empty text, the payload hash of every request without a body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Percent-encoding of the bytes: A-Z, a-z, 0-9 and "-._~" stay, every other byte becomes "%XX" with
// uppercase digits ("/" included).
std::string encode(std::string_view text);

// HMAC-SHA256 of the data under the key.
std::array<std::uint8_t, 32> hmac(std::string_view key, std::string_view data);

// Header fields of a request as they will be sent; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// What the signing step reads of a request and writes back into it.
struct Signable {
  std::string method;
  std::string url;  // absolute; its path is encoded already, its query is rewritten in canonical form
  Headers headers;
};

// Signs the request at the given time: replaces the query of its URL by the canonical query and sets
// the headers host, x-amz-date, x-amz-content-sha256, x-amz-security-token (with a session token) and
// authorization. On failure the request is left as it was.
Result<void> sign(Signable& request, const Credentials& credentials, std::string_view payload_hash,
                  std::chrono::system_clock::time_point now);
// The same, at the current time.
Result<void> sign(Signable& request, const Credentials& credentials, std::string_view payload_hash);

}  // namespace tovrel::s3::auth
