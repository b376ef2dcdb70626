/*
 * Creates the HTTP client with the addresses it talks to, and holds the encoders and error-text
 * helpers used by the requests. `http_client` joins a new transport with
 * `Endpoints::from_environment`, which replaces the default addresses where a variable is set.
 * `form_encode` and `percent_escape` share `escape_into` and differ in the flag they pass.
 */
#include "gdrive/client.hpp"

#include <cstdlib>

namespace tovrel::gdrive::api {

namespace {

// An address from the environment when it is set and not empty, without a trailing slash.
std::string address(const char* variable, std::string fallback) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return fallback;
  std::string text(value);
  while (text.ends_with('/')) text.pop_back();
  return text.empty() ? fallback : text;
}

// Percent escapes of `text` after `out`: every byte but letters, digits and "-._~", or for a form
// (application/x-www-form-urlencoded) every byte but letters, digits and "*-._", with a space as "+".
void escape_into(std::string& out, std::string_view text, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The byte must be unsigned: a negative `char` would make `c >> 4` a negative index into `kHex`.
  // Byte 0xC3 gives 12 and 3, written "%C3".
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == (form ? '*' : '~');
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (form && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

Endpoints Endpoints::from_environment() {
  Endpoints e;
  e.api = address("TOVREL_GOOGLE_API_URL", e.api);
  e.oauth = address("TOVREL_GOOGLE_OAUTH_URL", e.oauth);
  return e;
}

Result<Client> http_client() {
  auto client = remote::HttpClient::create(remote::HttpSettings{.user_agent = std::string(kUserAgent),
                                                                .follow_redirects = true,
                                                                .connect_limit = std::chrono::seconds(15),
                                                                .read_limit = std::chrono::seconds(60)});
  if (!client) return fail(Error("cannot start a secure connection: " + client.error().message));
  // Copies of the `Client` share this transport. The environment is read now, so later changes to
  // it do not reach this client.
  return Client{std::make_shared<remote::HttpTransport>(std::move(*client)), Endpoints::from_environment()};
}

std::string form_encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so a non-empty `out` means a pair came before, even one with
    // empty name and value: {"", ""} and {"q", "a b"} give "=&q=a+b".
    if (!out.empty()) out.push_back('&');
    escape_into(out, name, true);
    out.push_back('=');
    escape_into(out, value, true);
  }
  return out;
}

// Unlike in a form, a space becomes "%20" here.
std::string percent_escape(std::string_view text) {
  std::string out;
  escape_into(out, text, false);
  return out;
}

// Judged by the message text alone, so the transport's error must arrive here with its wording
// unchanged.
bool unreachable(const Error& error) { return remote::unreachable(error.message); }

std::string client_text(const Error& error) {
  std::string_view text = error.message;
  // Callers put their own opening before this text; a message without the prefix passes as it is.
  if (text.starts_with(remote::kHttpFailed)) text.remove_prefix(remote::kHttpFailed.size());
  return std::string(text);
}

}  // namespace tovrel::gdrive::api
