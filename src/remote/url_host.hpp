#pragma once
// The host of a URL with a special scheme (ftp, http, https …) as the WHATWG URL standard parses and
// writes it: percent-decoding, domain to ASCII (UTS #46, non-transitional, without the STD3 and hyphen
// rules, the length checks off), the forbidden code points, IPv4 addresses in every form the standard
// reads (decimal, octal, hexadecimal, fewer than four parts) and IPv6 addresses in brackets, written
// compressed and in lower case. Saved servers' identifiers hash this form, so it must not drift.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::remote {

// The serialized host of `input` (the text between "//" and the port of a URL), or none when the URL
// parser fails on it. An IPv6 address keeps its brackets: "[2001:db8::1]".
std::optional<std::string> url_host(std::string_view input);

// An IPv6 address as the URL standard reads it (without brackets; a trailing dotted IPv4 part allowed).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
// Its compressed form, without brackets: lowercase hexadecimal, the first longest run of two or more
// zero pieces written "::".
std::string write_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace tovrel::remote
