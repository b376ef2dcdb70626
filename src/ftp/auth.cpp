/*
 * Turns a typed FTP server form into normalized credentials with a derived target id, and
 * resolves, rechecks and saves them. Form input and stored documents both pass through
 * `credentials`, so the same rules hold for either. The id is computed from the normalized fields,
 * which is why it comes after all of them, and the password has no part in it.
 */
#include "ftp/auth.hpp"

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/text.hpp"
#include "ftp/paths.hpp"
#include "remote/url_host.hpp"

namespace tovrel::ftp::auth {

namespace {

constexpr const char* kEnterHost = "FTP: enter a host name and a port from 1 to 65535";
constexpr const char* kEnterUsername = "FTP: enter a username; credentials cannot contain control characters";
constexpr const char* kPasswordControl = "FTP: password cannot contain control characters";

// Covers the C0 controls, DEL and the C1 controls, so 0x20, the space, is not included;
// normalize_host refuses that as white space.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Steps 1 to 6 of the check: the host as the rest of the program knows it.
Result<std::string> normalize_host(std::string_view typed, std::uint16_t port) {
  std::string host(text::trim(typed));
  if (host.empty()) return fail(Error(kEnterHost));
  if (host.front() == '[') {
    // The size test comes first because a lone "[" would make the substr length wrap around.
    bool complete = host.size() > 1 && host.back() == ']' &&
                    remote::parse_ipv6(std::string_view(host).substr(1, host.size() - 2)).has_value();
    if (!complete) return fail(Error("FTP: invalid bracketed IPv6 address"));
    host = host.substr(1, host.size() - 2);
  } else if (host.back() == ']') {
    return fail(Error("FTP: invalid bracketed IPv6 address"));
  }
  // next_code_point advances `at`, so the loop has no step of its own.
  for (std::size_t at = 0; at < host.size();) {
    char32_t c = text::next_code_point(host, at);
    if (is_control(c) || text::is_white_space(c) || c == U'/' || c == U'\\' || c == U'@' || c == U'?' || c == U'#')
      return fail(Error(kEnterHost));
  }
  if (port == 0) return fail(Error(kEnterHost));
  // The URL parser takes an IPv6 address only in brackets, so they go back on and come off again
  // below: "[::1]" becomes "::1", is parsed as "[::1]" and ends as "::1".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  // The port is a plain decimal number from 1 to 65535, which the URL parser always takes.
  auto parsed = remote::url_host(host);
  if (!parsed) return fail(Error("FTP: invalid host name or port"));
  if (parsed->empty()) return fail(Error("FTP: missing host name"));
  std::string_view serialized = *parsed;
  while (!serialized.empty() && (serialized.front() == '[' || serialized.front() == ']')) serialized.remove_prefix(1);
  while (!serialized.empty() && (serialized.back() == '[' || serialized.back() == ']')) serialized.remove_suffix(1);
  std::string normalized(serialized);
  if (normalized.find(':') != std::string::npos && !remote::parse_ipv6(normalized))
    return fail(Error("FTP: invalid IPv6 address"));
  // Lower case keeps two spellings of one host from giving two target ids.
  return text::ascii_lower(std::move(normalized));
}

Result<std::string> read_text(const Json& v) { return json_read::string(v); }

}  // namespace

Json to_json(const Connection& c) { return secrets::connection_json<SavedKind>(c); }

std::string identifying_json(const Connection& c) {
  secrets::Compact w;
  w.open_object();
  // The target is derived from this text and so cannot be part of it. The order of the field table
  // shapes the bytes: reordering, adding or renaming fields would change the id of every saved
  // server.
  secrets::write_fields(w, c, secrets::table(SavedKind::kConnection).subspan(1));  // all but the target
  w.close_object();
  return w.take();
}

std::string secret_document(const Credentials& c) { return secrets::document_of<SavedKind>(c); }

Result<ConnectionInput> read_input(const Json& form) {
  if (!form.is_object()) return fail(json_read::invalid_type(form, "struct ConnectionInput"));
  ConnectionInput in;
  in.host = TRY(read_text(*TRY(json_read::field(form, "host"))));
  // Limiting the reader to 16 bits keeps the cast from cutting a larger number; port 0 is left for
  // normalize_host to refuse.
  in.port = static_cast<std::uint16_t>(TRY(json_read::unsigned_int(*TRY(json_read::field(form, "port")), 16)));
  in.username = TRY(read_text(*TRY(json_read::field(form, "username"))));
  in.security = TRY(read_text(*TRY(json_read::field(form, "security"))));
  in.root = TRY(read_text(*TRY(json_read::field(form, "root"))));
  return in;
}

Result<Credentials> credentials(const ConnectionInput& input, std::string_view password) {
  Credentials out;
  Connection& c = out.connection;
  c.host = TRY(normalize_host(input.host, input.port));
  c.port = input.port;
  if (input.security != "explicit" && input.security != "implicit" && input.security != "plain")
    return fail(Error("FTP: choose explicit TLS, implicit TLS or plain FTP"));
  c.security = input.security;
  // An empty password passes, which resolve relies on when it checks the form before it has one.
  if (input.username.empty() || secrets::holds_control(input.username) || secrets::holds_control(password))
    return fail(Error(kEnterUsername));
  c.username = input.username;
  if (!input.root.empty()) {
    c.root = TRY(clean_path(input.root));
    // A root that is not UTF-8 could not be kept in the stored document.
    if (!text::is_valid_utf8(c.root)) return fail(Error(clean_path("\n").error()));
  }
  // Must stay after the last field assignment, since it hashes the fields as they are now.
  c.target = secrets::target_of(kPrefix, identifying_json(c));
  out.password = std::string(password);
  return out;
}

Result<Credentials> ConnectionStore::resolve(const ConnectionInput& input, const std::optional<std::string>& password,
                                             std::stop_token stop) {
  // Checked with an empty password first, because the lookup below needs the derived target id.
  Credentials resolved = TRY(credentials(input, ""));
  if (password) {
    // A password that is present but empty counts as given, so the store is not read.
    resolved.password = *password;
  } else {
    Credentials saved = TRY(load(resolved.connection.target, stop));
    // Only the password is taken from the saved record; the connection stays the one built from
    // the form.
    resolved.password = std::move(saved.password);
  }
  // The password was set after `credentials` ran, so its control characters have to be checked
  // here, whichever way it came.
  if (secrets::holds_control(resolved.password)) return fail(Error(kPasswordControl));
  return resolved;
}

// Feeds the stored fields back in as a form. The stored target is not passed on; the result
// carries a newly derived one.
Result<Credentials> SavedKind::check(const Credentials& stored) {
  const Connection& c = stored.connection;
  return credentials(ConnectionInput{c.host, c.port, c.username, c.security, c.root}, stored.password);
}

Result<Connection> save(secrets::SecretStore& store, const ConnectionInput& input,
                        const std::optional<std::string>& password, std::stop_token stop) {
  ConnectionStore saved(store);
  Credentials resolved = TRY(saved.resolve(input, password, stop));
  TRY(saved.save(resolved, stop));
  // Returns the connection alone, so the password does not travel back to the caller.
  return resolved.connection;
}

}  // namespace tovrel::ftp::auth
