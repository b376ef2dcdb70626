#pragma once
// The one error record a command hands to the web view: the user-facing sentence, a fixed kind the web
// view can act on, and the remote service the failure concerns. A remote failure takes the kind its
// error carries (set where the back end read the server's reply); one without is classified from the
// wording of its message, as the ssh client's are, which report failures only as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "router/kinds.hpp"

namespace tovrel {

namespace failure {

using Kind = FailureKind;

// The remote service of a location, one per remote kind of the kinds table.
using Service = router::Service;

std::string_view wire_name(Kind kind);
std::string_view wire_name(Service service);

// The kind of one message about a remote location of `service`. `connected` is true when a live session
// to the location still exists, which makes a bare "permission denied" about a path rather than the login.
Kind remote_kind(Service service, std::string_view message, bool connected);
// The Drive rules; messages none of them names fall through to the general (ssh) rules.
Kind drive_kind(std::string_view message, bool connected);
// The ssh rules, also the general fallback of Drive.
Kind ssh_kind(std::string_view message, bool connected);

// Messages quote what they were given (names, paths, argument values), which may be any size. A quoted
// value (between “ and ”, between backticks, or between double quotes with backslash escapes) or a run
// of text without white space longer than kQuoteLimit characters keeps its first and last characters
// around "…", kQuoteLimit in all; a message still longer than kMessageLimit characters is cut the same
// way. Quotes and the text between quoted values stay as they are; cutting twice changes nothing.
inline constexpr std::size_t kQuoteLimit = 200;
inline constexpr std::size_t kMessageLimit = 2000;
std::string cap_quoted(std::string message);

}  // namespace failure

struct Failure {
  failure::Kind kind = failure::Kind::other;
  std::optional<failure::Service> service;
  std::string message;

  // A failure from an error text of the core: kind `other`, or `not_responding` when the text holds one
  // of the two device sentences. The text is kept, with what it quotes capped (failure::cap_quoted).
  static Failure from(std::string text);
  static Failure from(std::string_view text);
  static Failure from(const char* text);
  static Failure from(const Error& e);

  // The failure of an error about a remote location of `service`: the kind the error carries when the
  // code that read the server's reply set one, else as `remote(service, from(e), connected)` finds it.
  static Failure remote(failure::Service service, const Error& e, bool connected);
  // Classifies a plain failure for a remote service. A failure that already has a kind other than
  // `other`, or already names a service, comes back unchanged. White space around the message is
  // ignored for matching and kept in the result.
  static Failure remote(failure::Service service, Failure f, bool connected);

  const std::string& display() const { return message; }

  bool operator==(const Failure&) const = default;
};

// {"kind": ..., "service": ... or null, "message": ...}, keys in that order; the message capped.
Json to_json(const Failure& f);

}  // namespace tovrel
