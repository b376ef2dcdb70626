/*
 * Signs S3 requests by rebuilding each one in a canonical text form, hashing that text and keying
 * the hash with a chain of HMACs. The helpers normalise the query, header values and timestamps;
 * `sign` runs them over local copies and writes URL and headers back only when nothing can fail
 * any more. One clock reading feeds the date, timestamp and scope, so these agree with each other.
 * The query that was signed must also be the one sent, hence the rewritten URL.
 */
#include "s3/auth.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "core/percent.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "remote/http_url.hpp"
#include "s3/header_text.hpp"

namespace tovrel::s3::auth {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// What an HTTP header field may carry: no control byte except the tab.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char ch) {
    // Where `char` is signed, bytes from 0x80 up would be negative and count as control bytes
    // without this cast.
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// The words of a header value joined by single spaces.
std::string collapse_spaces(std::string_view value) {
  std::string out;
  bool gap = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      gap = true;
      continue;
    }
    // A gap is written only once a later word arrives, so blanks at both ends vanish: "  a \t b "
    // becomes "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

// `name` must be given in lowercase, because only the stored names are lowered for the comparison.
// Every earlier field of that name goes, whatever its spelling, so exactly one remains.
void set_header(Headers& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return text::ascii_lower(h.first) == name; });
  headers.emplace_back(std::string(name), std::move(value));
}

// A query component read as form data: "+" is a space, escapes are decoded, bytes that are not UTF-8
// become U+FFFD.
std::string form_decode(std::string_view text) {
  std::string plus(text);
  std::ranges::replace(plus, '+', ' ');
  return text::lossy_utf8(text::percent_decode(plus));
}

// Each part is decoded and then encoded again, so different spellings of one value give the same
// text. Empty pieces are dropped and a name without "=" gets an empty value: "b=2&&a&c=x+y"
// becomes "a=&b=2&c=x%20y".
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // `<=` allows a last pass at the end of the text; `start` then becomes size + 1 and the loop
  // stops. An empty query makes one pass and adds nothing.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(encode(form_decode(name)), encode(form_decode(value)));
    }
    start = end + 1;
  }
  // The order is taken from the encoded text, by name and then by value, so sorting has to wait
  // until all pairs are encoded.
  std::ranges::stable_sort(pairs);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

std::string hex(const std::array<std::uint8_t, 32>& bytes) { return core::to_hex(bytes.data(), bytes.size()); }

// Gives the raw digest bytes, not hex, as the next HMAC key. The view points into the array, which
// must outlive it.
std::string_view as_text(const std::array<std::uint8_t, 32>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// `format` must yield fewer than 32 characters, or `strftime` returns 0 and the text is empty; the
// longer of the two used here yields 16.
std::string utc_text(std::time_t when, const char* format) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

}  // namespace

std::string encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high four bits give the first digit and the low four the second: "/" is 0x2F, so 2 and
      // 15 become "%2F".
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

// Both lengths are passed explicitly, so zero bytes in a raw digest used as key do not cut it
// short.
std::array<std::uint8_t, 32> hmac(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &size);
  return out;
}

Result<void> sign(Signable& request, const Credentials& credentials, std::string_view payload_hash,
                  std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::string date = utc_text(seconds, "%Y%m%d");
  const std::string timestamp = utc_text(seconds, "%Y%m%dT%H%M%SZ");
  const Connection& connection = credentials.connection;
  // The scope appears in the string to sign and again in the Credential field; both must carry the
  // same text.
  const std::string scope = date + "/" + connection.region + "/s3/aws4_request";

  auto url = remote::HttpUrl::parse(request.url);
  if (!url || url->opaque) return fail(Error("S3: invalid request: not an HTTP(S) address"));
  std::string host = url->host;
  // The signed host includes the port whenever the parsed URL carries one.
  if (url->port) host += ":" + std::to_string(*url->port);
  const std::string query = canonical_query(url->query.value_or(""));
  // The query sent is the signed one.
  url->query = query.empty() ? std::nullopt : std::optional<std::string>(query);
  url->fragment.reset();
  std::string rewritten = url->serialize();

  Headers headers = request.headers;
  for (std::string_view value : {std::string_view(host), std::string_view(timestamp), payload_hash}) {
    if (!valid_header_value(value)) return fail(Error("S3: invalid signing header"));
  }
  set_header(headers, "host", host);
  set_header(headers, "x-amz-date", timestamp);
  set_header(headers, "x-amz-content-sha256", std::string(payload_hash));
  if (!credentials.session_token.empty()) {
    if (!valid_header_value(credentials.session_token)) return fail(Error("S3: invalid session token"));
    set_header(headers, "x-amz-security-token", credentials.session_token);
  }

  std::vector<std::pair<std::string, std::string>> signed_pairs;
  for (const auto& [name, value] : headers) {
    std::string lower = text::ascii_lower(name);
    // These travel unsigned. An authorization field left from an earlier signing is replaced
    // below, so including it would sign a value that is never sent.
    if (lower == "user-agent" || lower == "content-length" || lower == "authorization") continue;
    if (!printable_ascii(value)) return fail(Error("S3: invalid header"));
    signed_pairs.emplace_back(std::move(lower), collapse_spaces(value));
  }
  // Sorting also puts equal names next to each other, which the repeat check in the loop below
  // relies on.
  std::ranges::sort(signed_pairs);
  std::string canonical_headers;
  std::string signed_names;
  std::string_view last_name;
  for (const auto& [name, value] : signed_pairs) {
    canonical_headers += name + ":" + value + "\n";
    if (name == last_name) continue;  // a header with several values is named once
    if (!signed_names.empty()) signed_names.push_back(';');
    signed_names += name;
    last_name = name;
  }

  // The path goes in as it stands, since it is already encoded and a second pass would turn "%20"
  // into "%2520". The header block ends with its own newline, so the extra one produces the blank
  // line required before the names.
  const std::string canonical_request = request.method + "\n" + url->path + "\n" + query + "\n" + canonical_headers +
                                        "\n" + signed_names + "\n" + std::string(payload_hash);
  const std::string string_to_sign =
      std::string(kAlgorithm) + "\n" + timestamp + "\n" + scope + "\n" + core::sha256_hex(canonical_request);
  // Each step keys the next, in the order date, region, service, terminator, matching the parts of
  // `scope`. Another order gives another key and a rejected signature.
  auto k1 = hmac("AWS4" + credentials.secret_key, date);
  auto k2 = hmac(as_text(k1), connection.region);
  auto k3 = hmac(as_text(k2), "s3");
  auto k4 = hmac(as_text(k3), "aws4_request");
  const std::string signature = hex(hmac(as_text(k4), string_to_sign));
  std::string authorization = std::string(kAlgorithm) + " Credential=" + connection.access_key + "/" + scope +
                              ", SignedHeaders=" + signed_names + ", Signature=" + signature;
  // The access key and region were joined in without a check of their own, so the finished header
  // is checked as a whole.
  if (!valid_header_value(authorization)) return fail(Error("S3: invalid access key"));
  set_header(headers, "authorization", std::move(authorization));

  // The caller's request is first touched here, after the last possible failure.
  request.url = std::move(rewritten);
  request.headers = std::move(headers);
  return {};
}

Result<void> sign(Signable& request, const Credentials& credentials, std::string_view payload_hash) {
  return sign(request, credentials, payload_hash, std::chrono::system_clock::now());
}

}  // namespace tovrel::s3::auth
