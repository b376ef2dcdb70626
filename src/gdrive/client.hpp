#pragma once
// What every request to Google shares: the one kind of HTTP client (Drive API calls, the resumable
// upload, the token exchange and the token revocation all go through it), the addresses it speaks to,
// and the error of every Drive operation and token exchange, a user sentence with a kind that tells the
// caller what to do about it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "remote/http.hpp"

namespace tovrel::gdrive::api {

// What the caller must do about a failure. The values are fixed: the back end acts on the first two.
enum class DriveErrorKind : std::uint8_t {
  NotFound = 0,       // a 404 answer
  SignInExpired = 1,  // a 401 that persists after one token refresh, or a refused refresh token
  Forbidden = 2,      // any other refusal with status 403
  Network = 3,        // no answer, a time-out, or an answer body that could not be read or decoded
  Other = 4,          // any other refusal, and the failures of an upload
};

struct DriveError {
  std::string message;  // reaches the user unchanged
  DriveErrorKind kind = DriveErrorKind::Other;
  bool interrupted = false;  // the caller stopped waiting ("cancelled")
  // What the failure is to the user: what `kind` means unless the answer said more.
  std::optional<FailureKind> failure;

  DriveError() = default;
  DriveError(DriveErrorKind k, std::string_view text) : message(text), kind(k), failure(failure_of(k)) {}

  static DriveError cancelled() {
    DriveError e(DriveErrorKind::Other, "cancelled");
    e.interrupted = true;
    return e;
  }
  bool is_cancelled() const { return interrupted; }
  // The error as the rest of the program carries it, with its kind of failure.
  Error error() const {
    if (interrupted) return Error::cancelled();
    return Error(message, failure,
                 kind == DriveErrorKind::NotFound    ? 404
                 : kind == DriveErrorKind::Forbidden ? 403
                                                     : 0);
  }

  static std::optional<FailureKind> failure_of(DriveErrorKind k) {
    switch (k) {
      case DriveErrorKind::NotFound: return FailureKind::missing_folder;
      case DriveErrorKind::SignInExpired: return FailureKind::authentication;
      case DriveErrorKind::Forbidden: return FailureKind::permission;
      case DriveErrorKind::Network: return FailureKind::unreachable;
      case DriveErrorKind::Other: break;
    }
    return std::nullopt;
  }
};

template <class T>
using DriveResult = std::expected<T, DriveError>;

inline std::unexpected<DriveError> drive_fail(DriveError e) { return std::unexpected<DriveError>(std::move(e)); }

inline constexpr std::string_view kUserAgent = "Tovrel/0.9.6";

// Where the requests go. Google's published addresses unless the environment names others
// (`TOVREL_GOOGLE_API_URL` for the Drive API host, `TOVREL_GOOGLE_OAUTH_URL` for the host of the token
// and revocation endpoints), which lets a Drive-compatible service or a local stand-in take Google's
// place. Each is a scheme and host (and port) without a trailing slash.
struct Endpoints {
  std::string api = "https://www.googleapis.com";
  std::string oauth = "https://oauth2.googleapis.com";

  static Endpoints from_environment();
  std::string drive() const { return api + "/drive/v3"; }
  std::string upload() const { return api + "/upload/drive/v3/files"; }
  std::string token() const { return oauth + "/token"; }
  std::string revoke() const { return oauth + "/revoke"; }
};

// One client: the transport that sends (its connection pool shared by every request of a Drive session
// or of one sign-in) and the addresses. Thread-safe.
struct Client {
  std::shared_ptr<remote::Transport> transport;
  Endpoints endpoints;
};

// A new client: the platform's certificate checking, user agent "Tovrel/0.9.6", 15 s to connect, 60 s
// to the answer head (sending the body included) and between two pieces of the body, no limit on the
// whole request, redirects followed (at most 10). Failure: "cannot start a secure connection: {}".
Result<Client> http_client();

// Pairs written as application/x-www-form-urlencoded (the WHATWG URL standard's serializer): letters,
// digits and "*-._" stand, a space is "+", every other byte is "%" and two upper-case hex digits.
using Pairs = std::vector<std::pair<std::string, std::string>>;
std::string form_encode(const Pairs& pairs);

// Every byte but letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_escape(std::string_view text);

// Whether a transport failure means Google could not be reached (no connection, no name, a time-out).
bool unreachable(const Error& error);
// The transport's failure text without its "HTTP connection failed: " prefix.
std::string client_text(const Error& error);

}  // namespace tovrel::gdrive::api
