#pragma once
// Small pieces shared by the signer and the client: the parts of a URL as it stands (escapes
// untouched), and the one test of a header value that may be signed or read.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::s3 {

// A URL parsed by the URL library, read part by part.
class UrlParts {
 public:
  // Nothing when the text is not an absolute URL.
  static std::optional<UrlParts> parse(const std::string& url) {
    UrlParts parts;
    if (!parts.url_ ||
        curl_url_set(parts.url_.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return std::nullopt;
    return parts;
  }
  // One part, or nothing when the URL has none (`flags` as the library's get takes them).
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(url_.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }

 private:
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  UrlParts() : url_(curl_url()) {}
  std::unique_ptr<CURLU, Free> url_;
};

// Tab and printable ASCII only.
inline bool printable_ascii(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace tovrel::s3
