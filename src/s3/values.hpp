#pragma once
// Values read from S3 answers: times (RFC 3339 in listings, RFC 2822 in headers) and sizes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrel::s3 {

// Milliseconds since the Unix epoch of an RFC 3339 time ("2024-05-06T07:08:09.123Z", any offset);
// nothing when the text is not one.
std::optional<std::int64_t> rfc3339_millis(std::string_view text);

// Milliseconds since the Unix epoch of an RFC 2822 date ("Mon, 06 May 2024 07:08:09 GMT"; the day
// name, the seconds and the time zone's forms are those of the RFC); nothing when the text is not one.
std::optional<std::int64_t> rfc2822_millis(std::string_view text);

// An unsigned decimal number with an optional leading "+" that fits 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text);

}  // namespace tovrel::s3
