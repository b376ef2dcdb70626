/*
 * Obtains Google access tokens and keeps the current one for reuse. `Tokens::access` returns the
 * cached token or has `token_request` post the refresh token, whose answer `parse_token_response`
 * reads. After a refusal by Drive the caller passes the token to `expire` and calls `access`
 * again. Both methods work on the same cache under one lock. The client settings come from the
 * environment and the stored refresh token from the password store.
 */
#include "gdrive/auth.hpp"

#include <cstdlib>

#include "core/json_read.hpp"
#include "core/text.hpp"

namespace tovrel::gdrive::auth {

namespace {

std::optional<std::string> setting(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!text::is_valid_utf8(text) || text::trim(text).empty()) return std::nullopt;
  // Copied, because a later change to the environment may invalidate what `getenv` returned.
  return std::string(text);
}

}  // namespace

std::optional<ClientConfig> client_config() {
  auto id = setting("TOVREL_GOOGLE_CLIENT_ID");
  if (!id) return std::nullopt;
  // A missing secret does not prevent a configuration; `token_request` then leaves out
  // "client_secret".
  return ClientConfig{std::move(*id), setting("TOVREL_GOOGLE_CLIENT_SECRET")};
}

// Each `TRY` leaves with the error at the first member that does not fit, so a caller gets a whole
// record or none. Absent members keep the defaults of `TokenResponse`.
Result<TokenResponse> parse_token_response(std::string_view body) {
  auto doc = TRY(json_read::parse<Json>(body));
  const Json& v = doc.value;
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct TokenResponse"));
  if (auto twice =
          doc.twice_among(v, {"access_token", "expires_in", "refresh_token", "scope", "error", "error_description"}))
    return fail(json_read::duplicate_field(*twice));
  TokenResponse r;
  // `TRY` inside the lambda returns only from the lambda, so the calls below need a `TRY` of their
  // own to leave the function.
  auto text = [&](std::string_view key, std::string& into) -> Result<void> {
    auto it = v.find(key);
    if (it == v.end()) return {};
    into = TRY(json_read::string(*it));
    return {};
  };
  TRY(text("access_token", r.access_token));
  TRY(text("scope", r.scope));
  TRY(text("error", r.error));
  TRY(text("error_description", r.error_description));
  // When absent it stays 0, and `access` then finds the token already due and refreshes on its
  // next call.
  if (auto it = v.find("expires_in"); it != v.end()) r.expires_in = TRY(json_read::unsigned_int(*it, 64));
  if (auto it = v.find("refresh_token"); it != v.end() && !it->is_null()) r.refresh_token = TRY(json_read::string(*it));
  return r;
}

// Makes a single attempt, with no back-off. The body is read whatever the status, because a
// refusal explains itself there, and the outcome is decided only after that.
api::DriveResult<TokenResponse> token_request(const api::Client& client, const ClientConfig& config,
                                              const api::Pairs& form, std::stop_token stop) {
  api::Pairs pairs = form;
  pairs.emplace_back("client_id", config.id);
  if (config.secret) pairs.emplace_back("client_secret", *config.secret);

  remote::HttpRequest request;
  request.method = "POST";
  request.url = client.endpoints.token();
  request.add("Content-Type", "application/x-www-form-urlencoded");
  request.body = remote::HttpBody::bytes(api::form_encode(pairs));
  auto response = client.transport->execute(std::move(request), stop);
  if (!response) {
    if (response.error().is_cancelled()) return api::drive_fail(api::DriveError::cancelled());
    return api::drive_fail(api::DriveError(api::DriveErrorKind::Network,
                                           "Google sign-in cannot be reached: " + api::client_text(response.error())));
  }
  const int status = response->status();
  const bool success = status >= 200 && status <= 299;

  TokenResponse answer;
  std::string body;
  // A connection lost in mid-body is not reported as a network failure: `answer` stays empty and
  // the call ends below as "unexpected answer".
  bool readable = true;
  while (true) {
    auto piece = response->next(stop);
    if (!piece) {
      if (piece.error().is_cancelled()) return api::drive_fail(api::DriveError::cancelled());
      readable = false;
      break;
    }
    if (piece->empty()) break;
    if (body.size() + piece->size() > api::kMaxJsonAnswer)
      return api::drive_fail(api::DriveError(api::DriveErrorKind::Network,
                                             std::string("Google sign-in cannot be reached: ") + api::kAnswerTooLarge));
    body += *piece;
  }
  if (readable) {
    // An unreadable body also leaves `answer` at its defaults, which the checks below treat as a
    // refusal.
    if (auto parsed = parse_token_response(body)) answer = std::move(*parsed);
  }
  // A 2xx status alone is not enough: without an access token the answer counts as a failure.
  if (success && !answer.access_token.empty()) return answer;
  if (answer.error == "invalid_grant")
    return api::drive_fail(api::DriveError(api::DriveErrorKind::SignInExpired, kExpiredSignIn));
  // The description wins over the error code, so "invalid_client" is shown only when no
  // description came with it. The last arm is a temporary, which makes the whole expression a new
  // string that the reference keeps alive.
  const std::string& why = !answer.error_description.empty() ? answer.error_description
                           : !answer.error.empty()           ? answer.error
                                                             : std::string("unexpected answer");
  return api::drive_fail(api::DriveError(api::DriveErrorKind::Other, "Google sign-in failed: " + why));
}

// 3600 gives `now` plus one hour; the largest 64-bit value gives the clock's last instant.
// Comparing with the room left before the cast keeps both the cast to a signed number and the
// addition from overflowing. `room` must be known positive first, since a negative one would turn
// into a huge unsigned number.
Tokens::Clock::time_point expiry_after(Tokens::Clock::time_point now, std::uint64_t seconds) {
  using namespace std::chrono;
  const auto room = duration_cast<std::chrono::seconds>(Tokens::Clock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return Tokens::Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

api::DriveResult<std::string> Tokens::access(const api::Client& client, std::stop_token stop) {
  auto guard = lock_.acquire(stop);
  if (!guard) return api::drive_fail(api::DriveError::cancelled());
  // A token granted for 3600 s is reused for just under 3540 s; with exactly 60 s left it is
  // replaced.
  if (cached_ && Clock::now() + std::chrono::seconds(60) < cached_->expiry) return cached_->token;
  auto fresh = token_request(client, config_, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_}}, stop);
  // The cache is left as it was, so the next caller tries the refresh again.
  if (!fresh) return api::drive_fail(std::move(fresh.error()));
  // The clock is read again here because the life counts from the answer's arrival, and the
  // exchange itself took time.
  cached_ = Cached{fresh->access_token, expiry_after(Clock::now(), fresh->expires_in)};
  return cached_->token;
}

// Comparing values protects a newer token. If two threads are refused with T1 and the first has
// already fetched T2, the second one's call finds T2 and leaves it. When stopped while waiting for
// the lock, nothing is dropped.
void Tokens::expire(const std::string& token, std::stop_token stop) {
  auto guard = lock_.acquire(stop);
  if (!guard) return;
  if (cached_ && cached_->token == token) cached_.reset();
}

Result<std::optional<std::string>> load_refresh_token(secrets::SecretStore& store, std::string_view account,
                                                      std::stop_token stop) {
  auto read = store.read(kStoreService, account, stop);
  if (read) return std::move(*read);
  return fail(Error(secrets::StoreError::message(read.error(), "The system password store is not available",
                                                 "Cannot read the Google sign-in from the system password store")));
}

}  // namespace tovrel::gdrive::auth
