#pragma once
// Saved WebDAV servers: the form's check, the target id derived from the endpoint and the username, and
// the secret documents in the password store that hold a server's password.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "remote/saved_servers.hpp"
#include "remote/secrets.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

inline constexpr std::string_view kService = "Tovrel WebDAV";
inline constexpr std::string_view kPrefix = "webdav:";
inline constexpr std::string_view kName = "WebDAV";

// {"target", "endpoint", "username"}, in this order: never the password.
Json to_json(const Connection& c);
// The secret document: compact JSON {"connection": {…}, "password": "…"}.
std::string secret_document(const Credentials& c);
// The bytes whose SHA-256 is the server key: the serialized endpoint, one NUL byte and the username.
std::string identifying_bytes(std::string_view endpoint, std::string_view username);

// Checks the endpoint and the username, normalizes the endpoint and derives the target id.
Result<Credentials> credentials(std::string_view endpoint, std::string_view username, std::string_view password);

// The saved WebDAV server's kind: its fields, in the order of stored documents and answers.
struct SavedKind {
  using Connection = webdav::Connection;
  using Credentials = webdav::Credentials;
  static constexpr secrets::KindTexts kTexts{
      kService, kPrefix, kName, "WebDAV: saved credentials are unavailable. Edit Server to enter them again"};
  static constexpr secrets::Field<Connection> kConnection[] = {
      {"target", &Connection::target}, {"endpoint", &Connection::endpoint}, {"username", &Connection::username}};
  static constexpr secrets::Field<Credentials> kSecrets[] = {{"password", &Credentials::password}};
  static Result<Credentials> check(const Credentials& stored) {
    return credentials(stored.connection.endpoint, stored.connection.username, stored.password);
  }
};

// Saved WebDAV servers in a password store (the program's is secrets::system_store()).
class ConnectionStore : public secrets::SavedServers<SavedKind> {
 public:
  using SavedServers::SavedServers;

  // The form with the given password; without one, the password saved for the same target.
  Result<Credentials> resolve(std::string_view endpoint, std::string_view username,
                              const std::optional<std::string>& password, std::stop_token stop = {});
};

// The saved server of `target` in the program's password store.
Result<Credentials> load(std::string_view target, std::stop_token stop = {});

// The form's save: resolve, then save; the saved record (the caller drops the server's live session).
Result<Connection> save(secrets::SecretStore& store, std::string_view endpoint, std::string_view username,
                        const std::optional<std::string>& password, std::stop_token stop = {});

// The form's test: resolve, build the back end and check that the endpoint is a collection. Keeps
// nothing.
Result<void> test(secrets::SecretStore& store, std::string_view endpoint, std::string_view username,
                  const std::optional<std::string>& password, std::stop_token stop = {});

}  // namespace tovrel::webdav
