#pragma once
// A saved FTP server: what identifies it (its target id is derived from these fields) and, with its
// password, what a control connection signs in with. The password lives only in the password store.
//
// `credentials` checks and normalizes the server dialog's form and derives the target id;
// `ConnectionStore` resolves a form with the saved password, loads, saves and forgets saved servers.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "remote/saved_servers.hpp"
#include "remote/secrets.hpp"

namespace tovrel::ftp::auth {

inline constexpr std::string_view kService = "Tovrel FTP";
inline constexpr std::string_view kPrefix = "ftp:";
inline constexpr std::string_view kName = "FTP";

struct Connection {
  std::string target;  // "ftp:" and 64 lowercase hexadecimal digits
  std::string host;    // normalized: lower case, IPv6 without brackets
  std::uint16_t port = 21;
  std::string username;
  std::string security;  // "explicit", "implicit" or "plain"
  std::string root;      // empty, or an absolute cleaned FTP path
  bool operator==(const Connection&) const = default;
};
// {"target", "host", "port", "username", "security", "root"}: never a password.
Json to_json(const Connection& c);

struct Credentials {
  Connection connection;
  std::string password;
};
// The secret document: compact JSON {"connection": {…}, "password": "…"}.
std::string secret_document(const Credentials& c);

// The server dialog's form, as typed.
struct ConnectionInput {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string security;
  std::string root;
};
// Reads the form: an object with the five members (others ignored); a missing, repeated or mistyped
// member fails with the reader's message.
Result<ConnectionInput> read_input(const Json& form);

// The bytes whose SHA-256 is the server key: compact JSON of host, port, username, security and root.
std::string identifying_json(const Connection& c);

// Checks and normalizes the form, derives the target id and pairs it with `password`.
Result<Credentials> credentials(const ConnectionInput& input, std::string_view password);

// The saved FTP server's kind: its fields, in the order of stored documents and answers.
struct SavedKind {
  using Connection = auth::Connection;
  using Credentials = auth::Credentials;
  static constexpr secrets::KindTexts kTexts{kService, kPrefix, kName,
                                             "FTP: saved credentials are unavailable. Edit Server to enter them again"};
  static constexpr secrets::Field<Connection> kConnection[] = {
      {"target", &Connection::target},     {"host", &Connection::host},         {"port", &Connection::port},
      {"username", &Connection::username}, {"security", &Connection::security}, {"root", &Connection::root}};
  static constexpr secrets::Field<Credentials> kSecrets[] = {{"password", &Credentials::password}};
  static Result<Credentials> check(const Credentials& stored);
};

// Saved FTP servers in a password store (the program's is secrets::system_store()).
class ConnectionStore : public secrets::SavedServers<SavedKind> {
 public:
  using SavedServers::SavedServers;

  // The form with `password`, or with the saved password of the same server when none is given.
  Result<Credentials> resolve(const ConnectionInput& input, const std::optional<std::string>& password,
                              std::stop_token stop = {});
};

// The dialog's save: resolve, then save; the saved record (the caller drops the server's live session).
Result<Connection> save(secrets::SecretStore& store, const ConnectionInput& input,
                        const std::optional<std::string>& password, std::stop_token stop = {});

}  // namespace tovrel::ftp::auth
