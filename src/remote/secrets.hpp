#pragma once
// The password store: the one way the program keeps secrets between runs (passwords of saved servers,
// secret keys of S3 connections, refresh tokens of Google sign-ins). An entry is addressed by a service
// and an account; the desktop's Secret Service holds it.
//
// Besides the store, the steps the saved-server kinds (FTP, WebDAV, S3) share: checking a target id,
// writing a secret document, and the compact JSON in which identifying fields and secret documents are
// written and read back.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace tovrel::secrets {

// Why a store call failed.
struct StoreError {
  enum class Kind {
    Unavailable,  // the entry could not be opened: the client's setup failed or it refused the names
    Failed,       // the entry was opened, but reading, writing or removing it failed
    Other,        // the background job that ran the call did not complete
  };
  Kind kind = Kind::Other;
  std::string text;  // the client's (or the runtime's) own text

  static StoreError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
  static StoreError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static StoreError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // The caller's sentence: `first` ": " detail when the store is unavailable, `second` ": " detail when
  // the action failed, and the text itself for any other error.
  static std::string message(const StoreError& error, std::string_view first, std::string_view second);
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Read, write and remove secrets by service and account. Every call blocks its caller (never a thread
// of the window) until the store answered or `stop` is stopped; a call whose caller stopped waiting
// still runs to its end, so a write or removal that was started is carried out.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or none when the account holds none under that service.
  virtual StoreResult<std::optional<std::string>> read(std::string_view service, std::string_view account,
                                                       std::stop_token stop = {}) = 0;
  // Replaces whatever the account held under that service.
  virtual StoreResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                                  std::stop_token stop = {}) = 0;
  // Succeeds too when the account holds nothing.
  virtual StoreResult<void> remove(std::string_view service, std::string_view account, std::stop_token stop = {}) = 0;
};

// The desktop's Secret Service through libsecret. It holds nothing and caches no secret: every read asks
// the Secret Service again. The client is set up once per process, on first use; when that fails, every
// later call of the process is Unavailable with the same text.
class SystemStore final : public SecretStore {
 public:
  StoreResult<std::optional<std::string>> read(std::string_view service, std::string_view account,
                                               std::stop_token stop = {}) override;
  StoreResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                          std::stop_token stop = {}) override;
  StoreResult<void> remove(std::string_view service, std::string_view account, std::stop_token stop = {}) override;
};

// The process-wide store that every connection store and the Drive sign-in use.
SecretStore& system_store();

// Runs one store job (answering a StoreResult) on the runtime and waits for it. A job that ends by an
// exception, or a wait that is stopped, answers Other with the runtime's text; the job itself goes on.
template <class F>
core::detail::work_result_t<F> blocking(F job, std::stop_token stop = {}) {
  using R = core::detail::work_result_t<F>;
  if (stop.stop_requested()) return R(std::unexpect, StoreError::other(Error::cancelled().message));
  auto background = core::start_blocking(std::move(job));
  auto answer = background.wait(stop);
  if (answer) return std::move(*answer);
  if (answer.error() == core::Unanswered::stopped)
    return R(std::unexpect, StoreError::other(Error::cancelled().message));
  return R(std::unexpect, StoreError::other(core::kTaskFailed));
}

// ---- what the saved-server kinds share ---------------------------------------------------------------

// A target id is `prefix` followed by 64 lowercase hexadecimal digits; otherwise
// "{name}: invalid connection identifier".
Result<void> check_target(std::string_view target, std::string_view prefix, std::string_view name);

// The target id of identifying bytes: `prefix` and the lowercase hexadecimal SHA-256 of the bytes.
std::string target_of(std::string_view prefix, std::string_view identifying);

// Compact JSON: no white space, members in the order given, strings with the standard escapes
// (quotation mark, backslash, the two-character escapes, "\u00xx" for other control characters) and
// every other character as it stands. The text must be UTF-8 (checked by the callers' validation).
class Compact {
 public:
  Compact& open_object();
  Compact& close_object();
  Compact& open_array();
  Compact& close_array();
  Compact& key(std::string_view name);
  Compact& string(std::string_view text);
  Compact& number(std::uint64_t n);
  // Appends text that is already compact JSON (a nested record).
  Compact& raw(std::string_view json);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// A stored document read back: one JSON value with white space around it at most.
Result<json_read::Parsed<Json>> parse_document(std::string_view document);
// The members of a record in a parsed document: an object whose named members are taken in `fields`
// order (others skipped), or an array of exactly the members' values in that order. A missing member,
// a member given twice or another kind of value is an error (the reader's text, which callers replace
// by their own message). The pointers point into `doc`.
Result<std::vector<const Json*>> members(const json_read::Parsed<Json>& doc, const Json& record,
                                         const std::vector<std::string_view>& fields);

// The secret document of the saved server `target` (checked against `prefix` first): a store that
// answers but holds nothing, or refuses the read, gives `not_saved`; a store that cannot be reached
// "{name}: the system password store is unavailable" with its detail.
Result<std::string> read_saved(SecretStore& store, std::string_view service, std::string_view prefix,
                               std::string_view name, std::string_view target, std::string_view not_saved,
                               std::stop_token stop = {});
// Removes the secret document of `target`: nothing to remove is no error; a store error becomes
// "{name}: the system password store is unavailable" or
// "{name}: cannot remove credentials from the system password store" with its detail.
Result<void> forget_saved(SecretStore& store, std::string_view service, std::string_view prefix, std::string_view name,
                          std::string_view target, std::stop_token stop = {});

// Whether `s` holds a control character (U+0000 to U+001F, U+007F to U+009F); text that is not UTF-8
// counts as holding one, since a secret document could not keep it.
bool holds_control(std::string_view s);

// Writes the secret document `document` of the saved server `account` under `service`. A store error
// becomes "{name}: the system password store is unavailable" or
// "{name}: cannot save credentials in the system password store", each followed by ": " and the detail,
// or the text of another error.
Result<void> save_saved(SecretStore& store, std::string_view service, std::string_view name, std::string_view account,
                        std::string_view document, std::stop_token stop = {});
// The same for a kind's credentials: their `secret_document`, under their connection's target id.
template <class C>
Result<void> save_saved(SecretStore& store, std::string_view service, std::string_view name, const C& credentials,
                        std::stop_token stop = {}) {
  return save_saved(store, service, name, credentials.connection.target, secret_document(credentials), stop);
}

}  // namespace tovrel::secrets
