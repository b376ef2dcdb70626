#pragma once
// Absolute URLs of the HTTP back ends, parsed and resolved the way the WHATWG URL standard does for the
// special schemes http and https: the scheme lower-cased, the host written by the program's one host
// step (`url_host`: IDNA to ASCII, the IPv4 forms, IPv6 compressed), default ports dropped, dot segments
// removed, code points outside the standard's sets percent-encoded, backslashes read as slashes, and
// a query or fragment kept apart from an absent one. Other schemes are recognised only by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovrel::remote {

struct HttpUrl {
  std::string scheme;  // lower case; "http" or "https" unless `opaque`
  std::string username;
  std::string password;
  std::string host;                     // as `url_host` writes it: ASCII domain, IPv4, or [IPv6]
  std::optional<std::uint16_t> port;    // absent for the scheme's default port
  std::string path = "/";               // percent-encoded, beginning with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
  // A URL of another scheme: only `scheme` and `rest` (everything after the ":") are kept.
  bool opaque = false;
  std::string rest;

  // Parses `input` alone, or as a reference resolved against `base`. Failure: "invalid URL".
  static Result<HttpUrl> parse(std::string_view input, const HttpUrl* base = nullptr);
  std::string serialize() const;
  // Whether two URLs have the same scheme, host and port.
  bool same_origin(const HttpUrl& other) const;
};

}  // namespace tovrel::remote
