#pragma once
// The interactive Google sign-in (OAuth 2.0 authorization code for native applications, with a PKCE
// challenge of method S256): Google's consent page opens in the user's browser, the browser comes
// back to a one-shot listener on the loopback address with a code, and the code is exchanged for a
// refresh token and an access token.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "gdrive/auth.hpp"
#include "gdrive/client.hpp"

namespace tovrel::gdrive::auth {

inline constexpr std::string_view kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
// Google's scope for full access to the user's Drive files.
inline constexpr std::string_view kDriveScope = "https://www.googleapis.com/auth/drive";

// A completed sign-in exchange.
struct Grant {
  std::string refresh_token;
  std::string access_token;
  Tokens::Clock::time_point expiry;
};

// `n` bytes of the system's secure random source in unpadded Base64url, or
// "no secure random numbers: {}".
Result<std::string> random(std::size_t n);
// The S256 code challenge of a code verifier: its SHA-256 digest in unpadded Base64url.
std::string challenge(std::string_view verifier);
// Google's consent page for this sign-in; the client secret never goes into it.
std::string authorization_url(const ClientConfig& config, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state);
// The value of the first parameter `name` of a query (form decoding: "+" is a space, escapes decoded;
// names compare exactly).
std::optional<std::string> callback(std::string_view query, std::string_view name);
// The whole answer of the listener that shows a small page.
std::string page(std::string_view title, std::string_view message);

struct SignInLimits {
  std::chrono::milliseconds wait = std::chrono::seconds(300);  // for the browser, from its opening
  std::chrono::milliseconds line = std::chrono::seconds(5);    // for the request line, from the accept
};

// Opens the listener, shows the consent page with `open` (which may fail with a text), waits for the
// browser's answer until `cancelled` is stopped or the limit passes, then exchanges the code.
// Failures are user sentences.
Result<Grant> sign_in(const api::Client& client, const ClientConfig& config,
                      const std::function<Result<void>(const std::string& url)>& open, std::stop_token cancelled,
                      SignInLimits limits = {});

}  // namespace tovrel::gdrive::auth
