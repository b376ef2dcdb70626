// Saved WebDAV servers: the form's check, the target id and the password store's secret documents.
#include "webdav/connection_store.hpp"

namespace tovrel::webdav {

Json to_json(const Connection& c) { return secrets::connection_json<SavedKind>(c); }

std::string secret_document(const Credentials& c) { return secrets::document_of<SavedKind>(c); }

std::string identifying_bytes(std::string_view endpoint, std::string_view username) {
  std::string bytes(endpoint);
  // The NUL marks where the endpoint ends. Without it "ab" with "c" and "a" with "bc" would give
  // the same bytes, and so the same target.
  bytes += '\0';
  bytes += username;
  return bytes;
}

Result<Credentials> credentials(std::string_view endpoint_text, std::string_view username, std::string_view password) {
  const auto url = TRY(endpoint(endpoint_text));
  // Basic authentication joins name and password with a colon, so a colon in the name would shift
  // the split between them.
  if (username.find(':') != std::string_view::npos || secrets::holds_control(username))
    return fail(Error("WebDAV: the username cannot contain a colon or control characters"));
  Credentials out;
  out.connection.endpoint = url.serialize();
  out.connection.username = std::string(username);
  // The target is built from the serialized endpoint, not the typed text, so spellings that
  // serialize alike share one saved server.
  out.connection.target = secrets::target_of(kPrefix, identifying_bytes(out.connection.endpoint, username));
  out.password = std::string(password);
  return out;
}

Result<Credentials> ConnectionStore::resolve(std::string_view endpoint_text, std::string_view username,
                                             const std::optional<std::string>& password, std::stop_token stop) {
  // The form is checked with an empty password first, because the load below needs the derived
  // target.
  Credentials checked = TRY(credentials(endpoint_text, username, ""));
  // The optional is tested, not its text: an empty password that was given counts as given and
  // does not fall back to the saved one.
  if (password) {
    checked.password = *password;
    return checked;
  }
  Credentials saved = TRY(load(checked.connection.target, stop));
  // Only the password comes from the stored record; the connection stays as derived from the form.
  checked.password = std::move(saved.password);
  return checked;
}

Result<Credentials> load(std::string_view target, std::stop_token stop) {
  return ConnectionStore(secrets::system_store()).load(target, stop);
}

Result<Connection> save(secrets::SecretStore& store, std::string_view endpoint_text, std::string_view username,
                        const std::optional<std::string>& password, std::stop_token stop) {
  ConnectionStore saved(store);
  // Resolving first means that saving a form without a password writes the stored one again, and
  // fails if none can be loaded.
  Credentials resolved = TRY(saved.resolve(endpoint_text, username, password, stop));
  TRY(saved.save(resolved, stop));
  return resolved.connection;
}

Result<void> test(secrets::SecretStore& store, std::string_view endpoint_text, std::string_view username,
                  const std::optional<std::string>& password, std::stop_token stop) {
  Credentials resolved = TRY(ConnectionStore(store).resolve(endpoint_text, username, password, stop));
  auto fs = TRY(WebDavFS::create(std::move(resolved)));
  return fs->check(stop);
}

}  // namespace tovrel::webdav
