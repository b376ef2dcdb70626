// Saved WebDAV servers: the form's check, the target id and the password store's secret documents.
#include "webdav/connection_store.hpp"

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"

namespace tovrel::webdav {

namespace {

constexpr const char* kNotSaved = "WebDAV: saved credentials are unavailable. Edit Server to enter them again";

void write_connection(secrets::Compact& w, const Connection& c) {
  w.open_object();
  w.key("target").string(c.target);
  w.key("endpoint").string(c.endpoint);
  w.key("username").string(c.username);
  w.close_object();
}

}  // namespace

Json to_json(const Connection& c) {
  Json out = Json::object();
  out["target"] = c.target;
  out["endpoint"] = c.endpoint;
  out["username"] = c.username;
  return out;
}

std::string secret_document(const Credentials& c) {
  secrets::Compact w;
  w.open_object().key("connection");
  write_connection(w, c.connection);
  w.key("password").string(c.password);
  w.close_object();
  return w.take();
}

std::string identifying_bytes(std::string_view endpoint, std::string_view username) {
  std::string bytes(endpoint);
  bytes += '\0';
  bytes += username;
  return bytes;
}

Result<Credentials> credentials(std::string_view endpoint_text, std::string_view username, std::string_view password) {
  const auto url = TRY(endpoint(endpoint_text));
  if (username.find(':') != std::string_view::npos || secrets::holds_control(username))
    return fail(Error("WebDAV: the username cannot contain a colon or control characters"));
  Credentials out;
  out.connection.endpoint = url.serialize();
  out.connection.username = std::string(username);
  out.connection.target = secrets::target_of(kPrefix, identifying_bytes(out.connection.endpoint, username));
  out.password = std::string(password);
  return out;
}

Result<Credentials> ConnectionStore::resolve(std::string_view endpoint_text, std::string_view username,
                                             const std::optional<std::string>& password, std::stop_token stop) {
  Credentials checked = TRY(credentials(endpoint_text, username, ""));
  if (password) {
    checked.password = *password;
    return checked;
  }
  Credentials saved = TRY(load(checked.connection.target, stop));
  checked.password = std::move(saved.password);
  return checked;
}

Result<Credentials> ConnectionStore::load(std::string_view target, std::stop_token stop) {
  const std::string document = TRY(secrets::read_saved(store_, kService, kPrefix, kName, target, kNotSaved, stop));

  // {"connection": {"target", "endpoint", "username"}, "password"}, or the same as arrays. The stored
  // target is read but not trusted: it is computed again.
  struct Stored {
    std::string endpoint;
    std::string username;
    std::string password;
  };
  auto stored = [&]() -> Result<Stored> {
    auto doc = TRY(secrets::parse_document(document));
    auto top = TRY(secrets::members(doc, doc.value, {"connection", "password"}));
    auto fields = TRY(secrets::members(doc, *top[0], {"target", "endpoint", "username"}));
    Stored s;
    (void)TRY(json_read::string(*fields[0]));
    s.endpoint = TRY(json_read::string(*fields[1]));
    s.username = TRY(json_read::string(*fields[2]));
    s.password = TRY(json_read::string(*top[1]));
    return s;
  }();
  if (!stored) return fail(Error("WebDAV: invalid saved connection"));
  Credentials loaded = TRY(credentials(stored->endpoint, stored->username, stored->password));
  if (loaded.connection.target != target) return fail(Error("WebDAV: saved connection does not match its identifier"));
  return loaded;
}

Result<void> ConnectionStore::save(const Credentials& credentials, std::stop_token stop) {
  return secrets::save_saved(store_, kService, kName, credentials, stop);
}

Result<void> ConnectionStore::forget(std::string_view target, std::stop_token stop) {
  return secrets::forget_saved(store_, kService, kPrefix, kName, target, stop);
}

Result<Credentials> load(std::string_view target, std::stop_token stop) {
  return ConnectionStore(secrets::system_store()).load(target, stop);
}

Result<Connection> save(secrets::SecretStore& store, std::string_view endpoint_text, std::string_view username,
                        const std::optional<std::string>& password, std::stop_token stop) {
  ConnectionStore saved(store);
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
