/*
 * Keeps secrets in the desktop's Secret Service and builds the shared steps of saved servers on
 * top of it. A `SystemStore` call copies its arguments into a job that `blocking` runs in the
 * background; the job opens an entry through the client and makes one synchronous libsecret call.
 * The loaded library, the client and the store are function-local statics shared by the process,
 * and `lib()` may be used only after loading succeeded. `read_saved` and `forget_saved` check the
 * target id before they touch a store, and a `StoreError` becomes the caller's text there and in
 * `save_saved`. `Compact` writes JSON text, which `parse_document` and `members` read back.
 */
#include "remote/secrets.hpp"

#include <libsecret/secret.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/shared_library.hpp"
#include "core/text.hpp"

namespace tovrel::secrets {

std::string StoreError::message(const StoreError& error, std::string_view first, std::string_view second) {
  switch (error.kind) {
    case Kind::Unavailable: return std::string(first) + ": " + error.text;
    case Kind::Failed: return std::string(second) + ": " + error.text;
    // Neither sentence describes a job that did not complete, so this case leaves the switch and
    // answers the bare text.
    case Kind::Other: break;
  }
  return error.text;
}

// ---- the Secret Service client ---------------------------------------------------------------------

namespace {

// Entries are items of the default collection with two attributes, "service" and "account". The schema
// name is not matched, so entries written by other clients with the same attributes (secret-tool) are
// found too.
const SecretSchema* schema() {
  // Static because callers get a pointer to it. The attribute with a null name ends the list.
  static const SecretSchema s = {
      "org.tovrel.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// libsecret and GLib, with the D-Bus client they need, are loaded when the password store is first
// used rather than when the program starts.
struct Library {
  decltype(&secret_service_get_sync) service_get_sync;
  decltype(&secret_service_lookup_sync) service_lookup_sync;
  decltype(&secret_service_store_sync) service_store_sync;
  decltype(&secret_service_clear_sync) service_clear_sync;
  decltype(&secret_value_new) value_new;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_unref) value_unref;
  decltype(&g_error_free) error_free;
  decltype(&g_free) free;
  decltype(&g_strdup) strdup;
  decltype(&g_str_hash) str_hash;
  decltype(&g_str_equal) str_equal;
  decltype(&g_hash_table_new_full) hash_table_new_full;
  decltype(&g_hash_table_insert) hash_table_insert;
  decltype(&g_hash_table_unref) hash_table_unref;
};

// The lambda stops at the first function it cannot find, and the static keeps that error: the
// process makes no second attempt to load.
const Result<Library>& loaded_library() {
  static core::SharedLibrary library(TOVREL_SECRET_SONAME);
  static const Result<Library> loaded = []() -> Result<Library> {
    Library l{};
// `decltype(&name)` takes only the type from the libsecret and GLib headers and `#name` gives the
// text to look up, so the program itself makes no link-time reference to these functions.
#define TOVREL_SECRET_FUNCTION(field, name) l.field = TRY(library.function<decltype(&name)>(#name))
    TOVREL_SECRET_FUNCTION(service_get_sync, secret_service_get_sync);
    TOVREL_SECRET_FUNCTION(service_lookup_sync, secret_service_lookup_sync);
    TOVREL_SECRET_FUNCTION(service_store_sync, secret_service_store_sync);
    TOVREL_SECRET_FUNCTION(service_clear_sync, secret_service_clear_sync);
    TOVREL_SECRET_FUNCTION(value_new, secret_value_new);
    TOVREL_SECRET_FUNCTION(value_get, secret_value_get);
    TOVREL_SECRET_FUNCTION(value_unref, secret_value_unref);
    TOVREL_SECRET_FUNCTION(error_free, g_error_free);
    TOVREL_SECRET_FUNCTION(free, g_free);
    TOVREL_SECRET_FUNCTION(strdup, g_strdup);
    TOVREL_SECRET_FUNCTION(str_hash, g_str_hash);
    TOVREL_SECRET_FUNCTION(str_equal, g_str_equal);
    TOVREL_SECRET_FUNCTION(hash_table_new_full, g_hash_table_new_full);
    TOVREL_SECRET_FUNCTION(hash_table_insert, g_hash_table_insert);
    TOVREL_SECRET_FUNCTION(hash_table_unref, g_hash_table_unref);
#undef TOVREL_SECRET_FUNCTION
    return l;
  }();
  return loaded;
}

// The loaded library: used only once the client below was set up, which loaded it.
const Library& lib() { return *loaded_library(); }

// Takes over `error`: the message is copied first, because freeing the error frees its message
// too. A null error, or one without a message, gives `fallback`.
std::string text_of(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) lib().error_free(error);
  return text;
}

// The client, set up once per process: the Secret Service connection, or the text of its failure.
struct Client {
  SecretService* service = nullptr;
  std::string failure;
};

// Threads that arrive during the first call wait until the static is built, so one connection
// attempt serves them all. Its outcome, good or bad, is what every later call sees.
const Client& client() {
  static const Client c = [] {
    Client made;
    // Must come before any use of `lib()`, which dereferences the loading result without testing
    // it.
    if (const Result<Library>& loaded = loaded_library(); !loaded) {
      made.failure = loaded.error().message;
      return made;
    }
    GError* error = nullptr;
    made.service = lib().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!made.service) made.failure = text_of(error, "the Secret Service cannot be reached");
    return made;
  }();
  return c;
}

// An opened entry: the client and the attributes that name it.
struct Entry {
  Entry(SecretService* s, GHashTable* a) : service(s), attributes(a) {}
  // The destructor drops the one reference this entry has to the table; a copy would drop it a
  // second time. `service` is borrowed from the client and is not released here.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() { lib().hash_table_unref(attributes); }
  SecretService* service;
  GHashTable* attributes;
};

// Asks for the client first, since the `lib()` calls further down rely on the library it loaded.
StoreResult<std::unique_ptr<Entry>> open(const std::string& service, const std::string& account) {
  const Client& c = client();
  if (!c.service) return std::unexpected(StoreError::unavailable(c.failure));
  // The Secret Service carries attributes as D-Bus strings, which must be UTF-8 without NUL.
  for (const std::string* name : {&service, &account}) {
    // A NUL would also cut the name short at the `c_str()` calls below, so that "a", NUL, "b"
    // would address the entry of "a".
    if (!text::is_valid_utf8(*name) || name->find('\0') != std::string::npos)
      return std::unexpected(StoreError::unavailable("the service and account must be UTF-8 text without NUL"));
  }
  // The table frees its keys and values with `g_free`, which is why even the literal names are
  // duplicated before they are inserted. Hashing and comparing are by content, not by pointer.
  GHashTable* attributes = lib().hash_table_new_full(lib().str_hash, lib().str_equal, lib().free, lib().free);
  lib().hash_table_insert(attributes, lib().strdup("service"), lib().strdup(service.c_str()));
  lib().hash_table_insert(attributes, lib().strdup("account"), lib().strdup(account.c_str()));
  return std::make_unique<Entry>(c.service, attributes);
}

// Keeps three outcomes apart: an error, an empty optional when no entry matches, and the secret,
// which may itself be an empty string.
StoreResult<std::optional<std::string>> read_job(const std::string& service, const std::string& account) {
  auto entry = open(service, account);
  if (!entry) return std::unexpected(entry.error());
  GError* error = nullptr;
  SecretValue* value = lib().service_lookup_sync((*entry)->service, schema(), (*entry)->attributes, nullptr, &error);
  // Tested before `value`, because a null value alone does not tell a failed lookup from an entry
  // that does not exist.
  if (error) return std::unexpected(StoreError::failed(text_of(error, "cannot read the secret")));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = lib().value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released. Passing the length
  // keeps a secret that contains NUL bytes whole.
  std::optional<std::string> secret(std::in_place, bytes, length);
  lib().value_unref(value);
  return secret;
}

StoreResult<void> write_job(const std::string& service, const std::string& account, const std::string& secret) {
  auto entry = open(service, account);
  if (!entry) return std::unexpected(entry.error());
  SecretValue* value = lib().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // The label is what keyring programs show to the user; lookups go by the attributes and do not
  // depend on it.
  const std::string label = service + " " + account;
  GError* error = nullptr;
  // An item that already has the same attributes is updated, which gives `write` its replacing
  // behaviour.
  gboolean stored = lib().service_store_sync((*entry)->service, schema(), (*entry)->attributes,
                                             SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
  // Released before the result is tested, so that both the failing and the succeeding path give it
  // up.
  lib().value_unref(value);
  if (!stored) return std::unexpected(StoreError::failed(text_of(error, "cannot store the secret")));
  return {};
}

StoreResult<void> remove_job(const std::string& service, const std::string& account) {
  auto entry = open(service, account);
  if (!entry) return std::unexpected(entry.error());
  GError* error = nullptr;
  // False without an error means nothing matched, which is no failure.
  (void)lib().service_clear_sync((*entry)->service, schema(), (*entry)->attributes, nullptr, &error);
  if (error) return std::unexpected(StoreError::failed(text_of(error, "cannot remove the secret")));
  return {};
}

}  // namespace

StoreResult<std::optional<std::string>> SystemStore::read(std::string_view service, std::string_view account,
                                                          std::stop_token stop) {
  // The job owns copies of the names because it can outlive this call: once `stop` ends the wait,
  // the caller's views may be gone while the job still runs.
  return blocking(
      [service = std::string(service), account = std::string(account)] { return read_job(service, account); }, stop);
}

StoreResult<void> SystemStore::write(std::string_view service, std::string_view account, std::string_view secret,
                                     std::stop_token stop) {
  // The secret is copied for the same reason, so a write that was started finishes even if its
  // caller has stopped waiting.
  return blocking([service = std::string(service), account = std::string(account),
                   secret = std::string(secret)] { return write_job(service, account, secret); },
                  stop);
}

StoreResult<void> SystemStore::remove(std::string_view service, std::string_view account, std::stop_token stop) {
  return blocking(
      [service = std::string(service), account = std::string(account)] { return remove_job(service, account); }, stop);
}

// Built on the first call. The store has no members of its own, so sharing one instance shares no
// state beyond the process-wide client.
SecretStore& system_store() {
  static SystemStore store;
  return store;
}

// ---- the shared steps of saved servers -------------------------------------------------------------

Result<void> check_target(std::string_view target, std::string_view prefix, std::string_view name) {
  auto invalid = [&] { return fail(Error(std::string(name) + ": invalid connection identifier")); };
  // With a prefix of 4 characters the target must have exactly 68. Once this holds, the loop below
  // sees exactly the 64 digits.
  if (!target.starts_with(prefix) || target.size() != prefix.size() + 64) return invalid();
  for (char c : target.substr(prefix.size())) {
    // Upper-case digits are refused too, so that one hash has only one accepted spelling, the one
    // `target_of` writes.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return invalid();
  }
  return {};
}

// Equal bytes give equal ids, which lets `load` derive the id again from the stored fields and
// compare. Any change in how the identifying bytes are written gives a server a new id.
std::string target_of(std::string_view prefix, std::string_view identifying) {
  return std::string(prefix) + core::sha256_hex(identifying);
}

// Runs before each key and value to decide on a comma. For {"a":1,"b":2}: key "a" finds the flag
// true, writes no comma and clears it; the value 1 finds `after_key_` and writes none; key "b"
// finds the flag false and writes the comma.
void Compact::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any container has no neighbour to be separated from.
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

// `separate` must run before the push, because the comma belongs to the enclosing container and
// not to the new one.
Compact& Compact::open_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

// Needs an open container, since `pop_back` on an empty vector is undefined. The enclosing
// container's flag was cleared at opening, so its next member gets a comma.
Compact& Compact::close_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

Compact& Compact::open_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Compact& Compact::close_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

// The flag is set after `string`, whose own `separate` call would otherwise use it up and leave
// out the comma before this key.
Compact& Compact::key(std::string_view name) {
  string(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or above
// and pass through unchanged.
Compact& Compact::string(std::string_view text) {
  separate();
  out_ += '"';
  for (char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        // Where `char` is signed, the byte 0xC3 would compare as -61 and be escaped as a control
        // character; the cast makes it 195.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out_ += escape;
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
  return *this;
}

Compact& Compact::number(std::uint64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}

// The text counts as one value and is not checked, so it must be a complete JSON value;
// `write_fields` passes "true" and "false" this way.
Compact& Compact::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

Result<json_read::Parsed<Json>> parse_document(std::string_view document) { return json_read::parse<Json>(document); }

Result<std::vector<const Json*>> members(const json_read::Parsed<Json>& doc, const Json& record,
                                         const std::vector<std::string_view>& fields) {
  std::vector<const Json*> out;
  if (record.is_array()) {
    // Position is all that links an array's values to the fields, so 3 values for 4 fields are
    // refused instead of being read in part.
    if (record.size() != fields.size())
      return fail(Error("invalid length " + std::to_string(record.size()) + ", expected " +
                        std::to_string(fields.size()) + " elements"));
    for (const auto& item : record) out.push_back(&item);
    return out;
  }
  if (!record.is_object()) return fail(json_read::invalid_type(record, "a map or a sequence"));
  // Comes before the members are picked, so a repeated name is an error and not a choice between
  // its values.
  if (auto twice = doc.twice_among(record, fields)) return fail(json_read::duplicate_field(*twice));
  for (std::string_view field : fields) out.push_back(TRY(json_read::field(record, field)));
  return out;
}

// Takes no prefix and uses `account` as given: the caller must pass a target id that
// `check_target` will accept when it is read back.
Result<void> save_saved(SecretStore& store, std::string_view service, std::string_view name, std::string_view account,
                        std::string_view document, std::stop_token stop) {
  auto written = store.write(service, account, document, stop);
  if (written) return {};
  const std::string n(name);
  return fail(Error(StoreError::message(written.error(), n + ": the system password store is unavailable",
                                        n + ": cannot save credentials in the system password store")));
}

Result<std::string> read_saved(SecretStore& store, std::string_view service, std::string_view prefix,
                               std::string_view name, std::string_view target, std::string_view not_saved,
                               std::stop_token stop) {
  TRY(check_target(target, prefix, name));
  auto read = store.read(service, target, stop);
  if (!read) {
    if (read.error().kind == StoreError::Kind::Failed) return fail(Error(std::string(not_saved)));
    // The second sentence can stay empty, because a Failed error has already returned above.
    return fail(
        Error(StoreError::message(read.error(), std::string(name) + ": the system password store is unavailable", "")));
  }
  // The outer result says that the store answered, the inner optional whether it had an entry.
  if (!*read) return fail(Error(std::string(not_saved)));
  return std::move(**read);
}

Result<void> forget_saved(SecretStore& store, std::string_view service, std::string_view prefix, std::string_view name,
                          std::string_view target, std::stop_token stop) {
  // A malformed id is refused here and never reaches the store.
  TRY(check_target(target, prefix, name));
  auto removed = store.remove(service, target, stop);
  if (removed) return {};
  const std::string n(name);
  return fail(Error(StoreError::message(removed.error(), n + ": the system password store is unavailable",
                                        n + ": cannot remove credentials from the system password store")));
}

bool holds_control(std::string_view s) {
  // Checked first, so that the decoding below meets only well-formed text.
  if (!text::is_valid_utf8(s)) return true;
  for (std::size_t at = 0; at < s.size();) {
    // Moves `at` past the character it decodes, which is why the loop has no step of its own.
    const char32_t c = text::next_code_point(s, at);
    // Compares code points, not bytes: U+00C9 is stored as C3 89, and its second byte alone would
    // look like a control character. An empty string holds none.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace tovrel::secrets
