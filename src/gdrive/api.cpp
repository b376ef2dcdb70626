/*
 * Sends each Drive request through one loop in `HttpDrive::send` and turns what comes back into a
 * response or a `DriveError`. The loop gets a token, builds and executes the request, and on a
 * refusal passes the body through `error_text` and `api_error`, so that `retryable` can choose
 * between another try and the final `failure`. A successful response goes back with its body
 * unread; `decode_json` reads it later, outside the retries. The last functions quote ids for a
 * URL path and for a search expression.
 */
#include "gdrive/api.hpp"

#include <sys/random.h>

#include <algorithm>

#include "core/json_read.hpp"
#include "core/stop.hpp"

namespace tovrel::gdrive::api {

namespace {

constexpr std::string_view kUnreachable = "Google Drive cannot be reached. Check the network connection";
// An error body longer than this is not the service's JSON; the rest is not read.
constexpr std::size_t kErrorBodyLimit = 1 << 20;

// The kind also sets `failure` in the `DriveError` constructor, so a 403 counts as a permission
// failure until the caller overrides that member.
DriveErrorKind refused(int status) { return status == 403 ? DriveErrorKind::Forbidden : DriveErrorKind::Other; }

// The pointer leads into `v` and is valid only as long as the document that holds it.
const Json* error_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// An error answer's body as text; a body that cannot be read counts as empty.
DriveResult<std::string> error_text(remote::HttpResponse& response, std::stop_token stop) {
  std::string text;
  // The size is tested before each read, so the text may pass the limit by up to one piece.
  while (text.size() <= kErrorBodyLimit) {
    auto piece = response.next(stop);
    if (!piece) {
      // Cancellation must stay an error: as empty text it would let `send` go on to a retry or
      // report a refusal.
      if (piece.error().is_cancelled()) return drive_fail(DriveError::cancelled());
      return std::string();
    }
    if (piece->empty()) break;
    text += *piece;
  }
  return text;
}

}  // namespace

// {"error":{"message":"Slow down","errors":[{"reason":"rateLimitExceeded"}]}} gives
// {"rateLimitExceeded", "Slow down"}. A member that is absent or not a string leaves its half
// empty without spoiling the other.
std::pair<std::string, std::string> api_error(std::string_view text) {
  auto doc = json_read::parse<Json>(text);
  if (!doc) return {};
  const Json* error = error_member(doc->value, "error");
  if (!error || !error->is_object()) return {};
  std::string reason, message;
  if (const Json* m = error_member(*error, "message"); m && m->is_string()) message = m->get<std::string>();
  if (const Json* errors = error_member(*error, "errors"); errors && errors->is_array() && !errors->empty()) {
    if (const Json* r = error_member(errors->front(), "reason"); r && r->is_string()) reason = r->get<std::string>();
  }
  return {std::move(reason), std::move(message)};
}

bool retryable(int status, std::string_view reason) {
  if (status == 429 || status >= 500) return true;
  return status == 403 && (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded");
}

// n = 0 waits 500 to 999 ms, n = 3 waits 4000 to 4499 ms, and from n = 5 on it stays at 16000 to
// 16499 ms. The cap on the shift also keeps a large `n` from overflowing it. Without random bytes
// the pause loses only its random part.
std::chrono::milliseconds backoff(unsigned n) {
  std::uint16_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) random = 0;
  return std::chrono::milliseconds((500LL << std::min(n, 5U)) + random % 500);
}

// The order matters: 401 and 404 are decided by status alone, then the known reasons, and only
// then the service's own message.
DriveError failure(int status, std::string_view reason, std::string_view message) {
  if (status == 401) return DriveError(DriveErrorKind::SignInExpired, auth::kExpiredSignIn);
  if (status == 404)
    return DriveError(DriveErrorKind::NotFound, "It is no longer in Google Drive, or this account cannot see it");
  if (reason == "storageQuotaExceeded" || reason == "teamDriveFileLimitExceeded") {
    // With status 403 the kind stays Forbidden, so `error()` still carries 403 while `failure`
    // says something else.
    DriveError full(refused(status), "Google Drive storage is full");
    full.failure = FailureKind::other;  // refused, but not for want of permission
    return full;
  }
  if (reason == "insufficientPermissions" || reason == "insufficientFilePermissions")
    return DriveError(refused(status), "This Google account may view this item but not change it");
  if (message.empty()) {
    // A refusal that says nothing but its status is no more than what its sentence says: no kind.
    DriveError bare(refused(status), "Google Drive answered with error " + std::to_string(status));
    bare.failure = FailureKind::other;
    return bare;
  }
  DriveError other(refused(status), "Google Drive: " + std::string(message));
  // This matters for a rate-limited 403, which `refused` has marked as a permission failure; 429
  // and 5xx have no failure kind to begin with.
  if (retryable(status, reason)) other.failure.reset();  // too many requests: the answer's words tell
  return other;
}

// Cancellation is tested first, or a stopped call would be reported as a broken connection.
DriveError network(const Error& error) {
  if (error.is_cancelled()) return DriveError::cancelled();
  if (unreachable(error)) return DriveError(DriveErrorKind::Network, kUnreachable);
  return DriveError(DriveErrorKind::Network, "Google Drive connection failed: " + client_text(error));
}

HttpDrive::HttpDrive(std::unique_ptr<auth::Tokens> tokens, Client client, Sleep sleep)
    : tokens_(std::move(tokens)), client_(std::move(client)), sleep_(std::move(sleep)) {
  // `send` calls `sleep_` without a test, and calling an empty `std::function` throws.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d, std::stop_token stop) { return core::sleep_for(d, stop); };
}

// `n` counts the pauses made, not the requests sent. Tries 1 to 4 may pause with n = 0 to 3; at n
// = 4 the test n + 1 < 5 fails and the error is returned. The one repeat after a 401 neither
// pauses nor raises `n`, so it comes on top of the five tries.
DriveResult<remote::HttpResponse> HttpDrive::send(const Builder& build, std::stop_token stop) {
  unsigned n = 0;
  bool refreshed = false;
  auto pause = [&]() -> bool {
    if (!sleep_(backoff(n), stop)) return false;
    ++n;
    return true;
  };
  while (true) {
    // Asked for on every pass, so a token that runs low during a pause is replaced. A failure to
    // get one ends the call at once, without a retry.
    auto token = tokens_->access(client_, stop);
    if (!token) return drive_fail(std::move(token.error()));
    // `execute` takes the request by move, so a repeat needs a new one.
    remote::HttpRequest request = build();
    request.add("Authorization", "Bearer " + *token, true);
    auto response = client_.transport->execute(std::move(request), stop);
    if (!response) {
      if (response.error().is_cancelled()) return drive_fail(DriveError::cancelled());
      if (n + 1 < kTries && unreachable(response.error())) {
        if (!pause()) return drive_fail(DriveError::cancelled());
        continue;
      }
      return drive_fail(network(response.error()));
    }
    const int status = response->status();
    if ((status >= 200 && status <= 299) || status == 308) return std::move(*response);
    // Only the first 401 leads to a refresh; a second one falls through to `failure`, which
    // reports the sign-in as expired.
    if (status == 401 && !refreshed) {
      refreshed = true;
      tokens_->expire(*token, stop);
      continue;
    }
    // The body is read before the retry decision because a 403 is worth repeating only for certain
    // reasons found in it.
    auto text = error_text(*response, stop);
    if (!text) return drive_fail(std::move(text.error()));
    auto [reason, message] = api_error(*text);
    if (retryable(status, reason) && n + 1 < kTries) {
      if (!pause()) return drive_fail(DriveError::cancelled());
      continue;
    }
    return drive_fail(failure(status, reason, message));
  }
}

DriveError HttpDrive::decoding_failed() {
  return DriveError(DriveErrorKind::Network, "Google Drive connection failed: error decoding response body");
}

DriveResult<Json> HttpDrive::decode_json(remote::HttpResponse& response, std::stop_token stop) {
  std::string body;
  while (true) {
    auto piece = response.next(stop);
    if (!piece) return drive_fail(network(piece.error()));
    if (piece->empty()) break;
    // Tested before appending, so `body` never grows past the limit; an answer of exactly that
    // size is still accepted.
    if (body.size() + piece->size() > kMaxJsonAnswer)
      return drive_fail(
          DriveError(DriveErrorKind::Network, std::string("Google Drive connection failed: ") + kAnswerTooLarge));
    body += *piece;
  }
  auto doc = json_read::parse<Json>(body);
  if (!doc) return drive_fail(decoding_failed());
  return std::move(doc->value);
}

// `path` is appended as it is, right after "/drive/v3": it must bring its own leading slash, and
// ids in it must already have gone through `path_segment`. Only the query is encoded here.
std::string HttpDrive::address(std::string_view path, const Pairs& query) const {
  std::string url = client_.endpoints.drive();
  url += path;
  if (!query.empty()) url += "?" + form_encode(query);
  return url;
}

// An id "a/b" becomes "a%2Fb". `percent_escape` leaves dots alone, hence the separate case below.
std::string path_segment(std::string_view id) {
  std::string out = percent_escape(id);
  // "." and ".." would be read as steps of the path.
  if (out == "." || out == "..") {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

// Backslashes go first: in the other order the ones added before quotes would be doubled too, and
// the quote would end the string early. The id a\b'c becomes 'a\\b\'c'.
std::string children_query(std::string_view folder) {
  std::string doubled;
  for (char c : folder) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted = "'";
  for (char c : doubled) {
    if (c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += "'";
  return quoted + " in parents and trashed = false";
}

}  // namespace tovrel::gdrive::api
