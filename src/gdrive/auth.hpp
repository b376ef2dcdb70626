#pragma once
// OAuth 2.0 tokens of a Google account. The OAuth client comes from the environment (none is built in);
// one exchange with Google's token endpoint serves the sign-in (an authorization code) and every
// refresh; a `Tokens` hands out the access token of one Drive session, refreshing it when less than a
// minute of it is left; a stored sign-in is the refresh token alone, in the password store under the
// account's e-mail address. Access tokens live only in memory and no token is ever logged.
//
// Locks: only the token lock of each `Tokens`, which is held across a refresh.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/fifo_lock.hpp"
#include "core/result.hpp"
#include "gdrive/client.hpp"
#include "remote/secrets.hpp"

namespace tovrel::gdrive::auth {

inline constexpr std::string_view kStoreService = "Tovrel Google Drive";
inline constexpr std::string_view kExpiredSignIn =
    "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server";

struct ClientConfig {
  std::string id;                     // never blank
  std::optional<std::string> secret;  // never blank when present
};

// The client named by TOVREL_GOOGLE_CLIENT_ID (and TOVREL_GOOGLE_CLIENT_SECRET), read anew on every
// call. A value that is unset, not UTF-8, empty or only white space counts as absent; a value is used
// exactly as it is (white space is tested, never trimmed).
std::optional<ClientConfig> client_config();

// The token endpoint's answer; every member optional.
struct TokenResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;  // seconds from the arrival of the answer
  std::optional<std::string> refresh_token;
  std::string scope;  // granted scopes separated by single spaces
  std::string error;
  std::string error_description;
};

// Reads an answer body: a JSON object whose known members have their types (a member twice, another
// type, or null for any of them but "refresh_token", make it unreadable); other members are ignored.
Result<TokenResponse> parse_token_response(std::string_view body);

// One exchange with the token endpoint: the caller's pairs, then "client_id" and (when configured)
// "client_secret", posted as a form. Fails with kind Network when no answer comes ("Google sign-in
// cannot be reached: {}"), SignInExpired on "invalid_grant", Other on any other refusal or an
// unreadable answer ("Google sign-in failed: {}").
api::DriveResult<TokenResponse> token_request(const api::Client& client, const ClientConfig& config,
                                              const api::Pairs& form, std::stop_token stop = {});

// The token holder of one Drive session.
class Tokens {
 public:
  using Clock = std::chrono::steady_clock;
  struct Cached {
    std::string token;
    Clock::time_point expiry;
  };

  Tokens(ClientConfig config, std::string refresh_token, std::optional<Cached> cached = std::nullopt)
      : config_(std::move(config)), refresh_(std::move(refresh_token)), cached_(std::move(cached)) {}
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  // A token with more than 60 seconds of life left: the cached one, else a fresh one from the token
  // endpoint (one refresh at a time; a caller that waited finds the token the one before it got).
  api::DriveResult<std::string> access(const api::Client& client, std::stop_token stop = {});
  // Forgets `token` when it is still the cached one (Google refused it); a newer one stays.
  void expire(const std::string& token, std::stop_token stop = {});

  const ClientConfig& config() const { return config_; }

 private:
  ClientConfig config_;
  const std::string refresh_;
  core::FifoLock lock_;
  std::optional<Cached> cached_;  // guarded by lock_
};

// The instant `seconds` after `now`, or the last instant the clock can hold.
Tokens::Clock::time_point expiry_after(Tokens::Clock::time_point now, std::uint64_t seconds);

// The stored refresh token of `account`, none when it is not signed in, or the store's error sentence.
Result<std::optional<std::string>> load_refresh_token(secrets::SecretStore& store, std::string_view account,
                                                      std::stop_token stop = {});

}  // namespace tovrel::gdrive::auth
