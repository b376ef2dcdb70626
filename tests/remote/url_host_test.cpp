// The host of a special URL as the WHATWG URL standard parses and writes it.
#include "remote/url_host.hpp"

#include <gtest/gtest.h>

namespace tovrel::url_host_test {
namespace {

TEST(UrlHost, NormalizesLikeTheUrlStandard) {
  struct Case {
    std::string input;
    std::optional<std::string> host;  // none: the parser fails
  } cases[] = {
      // Domains: lower case, percent-decoding, IDNA to ASCII (non-transitional), no STD3 rules.
      {"Example.COM", "example.com"},
      {"example.com.", "example.com."},
      {"ex%41mple.com", "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},
      {"\xEF\xBC\xA5\xEF\xBC\xB8.com", "ex.com"},  // full-width letters
      {"ex_ample.com", "ex_ample.com"},
      {"-abc-.com", "-abc-.com"},
      {"a.b.c1", "a.b.c1"},
      {"", std::nullopt},
      {"\xC2\xAD", std::nullopt},  // a soft hyphen alone maps to nothing
      {"a<b", std::nullopt},
      {"a%b", std::nullopt},
      {"a%00b", std::nullopt},
      {"a b", std::nullopt},
      {"a^b", std::nullopt},
      {"a[b", std::nullopt},
      {"\xFF"
       "abc",
       std::nullopt},  // not UTF-8
      // IPv4 in every form the standard reads.
      {"1.2.3.4", "1.2.3.4"},
      {"0x7f.1", "127.0.0.1"},
      {"0300.0250.1", "192.168.0.1"},
      {"3232235777", "192.168.1.1"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0x", "0.0.0.0"},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.65536", "1.1.0.0"},
      {"1.16777216", std::nullopt},
      {"09.1", std::nullopt},
      {"example.0x", std::nullopt},
      {"4294967296", std::nullopt},
      // IPv6: compressed, lower case, the first longest zero run.
      {"[2001:DB8:0:0:0:0:0:1]", "[2001:db8::1]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[::1.2.3.4]", "[::102:304]"},
      {"[0:0:0:0:0:0:0:0]", "[::]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[0:1:2:3:4:5:6:7]", "[0:1:2:3:4:5:6:7]"},
      {"[::]", "[::]"},
      {"[1::2::3]", std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"[1:2:3:4:5:6:7]", std::nullopt},
      {"[12345::]", std::nullopt},
      {"[::1.2.3]", std::nullopt},
      {"[::1.2.3.04]", std::nullopt},
      {"[:1]", std::nullopt},
      {"[1:]", std::nullopt},
      {"[g::]", std::nullopt},
      {"[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::url_host(c.input), c.host) << c.input;
}

}  // namespace
}  // namespace tovrel::url_host_test
