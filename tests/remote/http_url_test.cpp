/*
 * Checks the address parser by tables of input and expected serialized form, where nullptr stands
 * for an address that must be refused. The tables run once without a base, when only absolute
 * addresses can pass, and once with a base to resolve against. A last test compares origins of
 * parsed addresses.
 */
#include "remote/http_url.hpp"

#include <gtest/gtest.h>

namespace tovrel::remote {
namespace {

struct UrlCase {
  const char* input;
  const char* result;  // serialized, or nullptr when refused
};

// The base may be null, and then relative input has to fail. The ASSERT leaves this function at
// the first wrongly refused address, so later rows of that table are not run.
void expect_cases(const std::vector<UrlCase>& cases, const HttpUrl* base) {
  for (const UrlCase& c : cases) {
    auto url = HttpUrl::parse(c.input, base);
    if (!c.result) {
      EXPECT_FALSE(url) << c.input << " gave " << url->serialize();
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->serialize(), c.result) << c.input;
    }
  }
}

// Paths are cleaned of dot segments, also when the dots are written as %2e, while double slashes
// and broken escapes such as %zz stay. A port equal to the scheme's default is dropped, and 65536
// is refused as one above the largest port.
TEST(HttpUrl, ParsesAbsoluteAddressesToTheirStandardForm) {
  // IPv4 hosts may be written in several ways: in 0x7f.1 the last part fills the three remaining
  // bytes, 2130706433 is 127 * 2^24 + 1, and 0177 is octal for 127. A bare 0x counts as 0, but 256
  // does not fit its byte.
  expect_cases(
      {
          {"HTTP://EXAMPLE.com:80/a/./b/../c", "http://example.com/a/c"},
          {"https://h:443", "https://h/"},
          {"https://h:8443/", "https://h:8443/"},
          {"http://h:/x", "http://h/x"},
          {"http://h\\a\\b", "http://h/a/b"},
          {"http:h/x", "http://h/x"},
          {"http:///h/x", "http://h/x"},
          {"http://h/a b?c d'#e f`", "http://h/a%20b?c%20d%27#e%20f%60"},
          {"http://h/\xC3\xA9?\xC3\xA9", "http://h/%C3%A9?%C3%A9"},
          {"http://h/%2e%2E/x/%2e/y", "http://h/x/y"},
          {"http://h/a/..", "http://h/"},
          {"http://h/a/.", "http://h/a/"},
          {"http://h//a//", "http://h//a//"},
          {"http://h/%zz%41", "http://h/%zz%41"},
          {"http://0x7f.1/", "http://127.0.0.1/"},
          {"http://2130706433/", "http://127.0.0.1/"},
          {"http://127.0.0.1./", "http://127.0.0.1/"},
          {"http://0177.0.0.1/", "http://127.0.0.1/"},
          {"http://[::1]:80/", "http://[::1]/"},
          {"http://[::1]:81/", "http://[::1]:81/"},
          {"http://[2001:DB8:0:0:0:0:0:1]:8080/", "http://[2001:db8::1]:8080/"},
          {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
          {"http://B\xC3\xBC"
           "cher.example/",
           "http://xn--bcher-kva.example/"},
          {"https://%C3%BC.example/", "https://xn--tda.example/"},
          {"http://u:p@h/", "http://u:p@h/"},
          {"http://a@b@h/", "http://a%40b@h/"},
          {"http://h/?", "http://h/?"},
          {"http://h/#", "http://h/#"},
          {"  http://h/\t\n ", "http://h/"},
          {"http://h\n.example/", "http://h.example/"},
          {"http://%48.example/", "http://h.example/"},
          {"mailto:someone", "mailto:someone"},
          {"ftp://h/x", "ftp://h/x"},
          {"http://256.0.0.1/", nullptr},
          {"http://1.2.3.4.5/", nullptr},
          {"http://1.2.3.0x/", "http://1.2.3.0/"},
          {"http://h:65536/", nullptr},
          {"http://h:x/", nullptr},
          {"http://a b/", nullptr},
          {"http://a%20b/", nullptr},
          {"http://[::1/", nullptr},
          {"http://[1::2::3]/", nullptr},
          {"http://[1:2:3]/", nullptr},
          {"http://\xFF.example/", nullptr},
          {"http://", nullptr},
          {"http://u@/", nullptr},
          {"", nullptr},
          {"/x", nullptr},
          {"1http://h/", nullptr},
      },
      nullptr);
}

TEST(HttpUrl, ResolvesReferencesAgainstABase) {
  const HttpUrl base = MUST(HttpUrl::parse("http://h/dav/a/?q#f"));
  // The base path ends in a slash, so names land inside /dav/a/. "#g" keeps the base's query, an
  // empty reference keeps the query but drops the fragment, and surplus ".." stops at the root.
  // "http:y" has the base's scheme and no slashes, so it counts as relative.
  expect_cases(
      {
          {"x.txt", "http://h/dav/a/x.txt"},
          {"b%20c.txt", "http://h/dav/a/b%20c.txt"},
          {"../b", "http://h/dav/b"},
          {"/c", "http://h/c"},
          {"\\c", "http://h/c"},
          {"//other:8080/p", "http://other:8080/p"},
          {"?z", "http://h/dav/a/?z"},
          {"#g", "http://h/dav/a/?q#g"},
          {"", "http://h/dav/a/?q"},
          {"https://h/x", "https://h/x"},
          {"http:y", "http://h/dav/a/y"},
          {".", "http://h/dav/a/"},
          {"..", "http://h/dav/"},
          {"../../../..", "http://h/"},
          {"mailto:x", "mailto:x"},
          {"//", nullptr},
      },
      &base);
  // Without the final slash "a" is the last segment and is replaced, so the result is /dav/a/ and
  // not /dav/a/a/.
  const HttpUrl file = MUST(HttpUrl::parse("http://h/dav/a"));
  EXPECT_EQ(MUST(HttpUrl::parse("a/", &file)).serialize(), "http://h/dav/a/");
}

TEST(HttpUrl, OriginsCompareSchemeHostAndPort) {
  auto url = [](const char* text) { return MUST(HttpUrl::parse(text)); };
  // The default port equals the written :80, and scheme and host compare without regard to case.
  EXPECT_TRUE(url("http://h/x").same_origin(url("HTTP://H:80/y?z")));
  EXPECT_FALSE(url("http://h/").same_origin(url("https://h/")));
  EXPECT_FALSE(url("http://h/").same_origin(url("http://h:8080/")));
  EXPECT_FALSE(url("http://h/").same_origin(url("http://g/")));
  // An address without a host has no origin to share, not even with an equal one.
  EXPECT_FALSE(url("mailto:a").same_origin(url("mailto:a")));
}

}  // namespace
}  // namespace tovrel::remote
