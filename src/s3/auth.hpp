#pragma once
// What an S3 connection signs in with, and the request signing every S3 request passes through
// (AWS Signature Version 4, service "s3", a signing key derived anew for each request).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "remote/saved_servers.hpp"
#include "remote/secrets.hpp"

namespace tovrel::s3::auth {

inline constexpr std::string_view kService = "Tovrel S3";
inline constexpr std::string_view kPrefix = "s3:";
inline constexpr std::string_view kName = "S3";

// The connection form, as typed.
struct ConnectionInput {
  std::string endpoint;
  std::string bucket;
  std::string region;
  std::string prefix;
  std::string access_key;
  bool operator==(const ConnectionInput&) const = default;
};
// Reads the form: an object with the five members (others ignored) or an array of their five values in
// the order above; a missing, repeated or mistyped member fails with the reader's message.
Result<ConnectionInput> read_input(const Json& form);

// A saved S3 connection without its secrets.
struct Connection {
  std::string target;    // "s3:" and the server key
  std::string endpoint;  // a normalized http(s) URL whose path ends with "/"
  std::string bucket;
  std::string region;
  std::string prefix;  // empty, or a key prefix ending with "/"
  std::string access_key;
  bool temporary = false;  // a session token is in use

  // The form fields it was made from, to check it again.
  ConnectionInput input() const { return {endpoint, bucket, region, prefix, access_key}; }
  bool operator==(const Connection&) const = default;
};
// {"target", "endpoint", "bucket", "region", "prefix", "access_key", "temporary"}: never a secret.
Json to_json(const Connection& c);

struct Credentials {
  Connection connection;
  std::string secret_key;
  std::string session_token;  // empty: none
};
// The secret document: compact JSON {"connection": {…}, "secret_key": "…", "session_token": "…"}.
std::string secret_document(const Credentials& c);

// The bytes whose SHA-256 is the server key: the compact JSON array of the normalized endpoint, bucket,
// region, prefix and the access key.
std::string identifying_json(const Connection& c);

// The endpoint used when none is typed: the provider's regional endpoint of `region` over HTTPS. These
// texts enter the target ids of saved connections, so they never change.
std::string default_endpoint(std::string_view region);

// Checks and normalizes the form, derives the target id and pairs it with the secrets.
Result<Credentials> credentials(const ConnectionInput& input, std::string_view secret_key,
                                std::string_view session_token);

// The saved S3 connection's kind: its fields, in the order of stored documents and answers.
struct SavedKind {
  using Connection = auth::Connection;
  using Credentials = auth::Credentials;
  static constexpr secrets::KindTexts kTexts{
      kService, kPrefix, kName,
      "S3: saved credentials are unavailable. Unlock the system password store or enter credentials in Edit Server"};
  static constexpr secrets::Field<Connection> kConnection[] = {
      {"target", &Connection::target},      {"endpoint", &Connection::endpoint},
      {"bucket", &Connection::bucket},      {"region", &Connection::region},
      {"prefix", &Connection::prefix},      {"access_key", &Connection::access_key},
      {"temporary", &Connection::temporary}};
  static constexpr secrets::Field<Credentials> kSecrets[] = {{"secret_key", &Credentials::secret_key},
                                                             {"session_token", &Credentials::session_token}};
  // The stored temporary flag is not trusted either: the session token decides it again.
  static Result<Credentials> check(const Credentials& stored) {
    return credentials(stored.connection.input(), stored.secret_key, stored.session_token);
  }
};

// Saved S3 connections in a password store (the program's is secrets::system_store()).
class ConnectionStore : public secrets::SavedServers<SavedKind> {
 public:
  using SavedServers::SavedServers;

  // The form with the given secrets; a secret that is none is taken from the saved connection of the
  // same target, which must then exist.
  Result<Credentials> resolve(const ConnectionInput& input, const std::optional<std::string>& secret_key,
                              const std::optional<std::string>& session_token, std::stop_token stop = {});
};

// The saved connection of `target` in the program's password store.
Result<Credentials> load(std::string_view target, std::stop_token stop = {});

// The form's save: resolve, then save; the saved record (the caller drops the connection's live
// session).
Result<Connection> save(secrets::SecretStore& store, const ConnectionInput& input,
                        const std::optional<std::string>& secret_key, const std::optional<std::string>& session_token,
                        std::stop_token stop = {});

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
