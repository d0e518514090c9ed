// The link check: its refusals with their texts, and the normal form of the
// links it accepts.
#include <gtest/gtest.h>

#include <string>

#include "url/link_check.hpp"

namespace vhb::url {
namespace {

struct Case {
  std::string input;
  std::string expected;  // the checked link, or the refusal's text
};

std::string outcome(std::string_view input) {
  auto checked = check_link_url(input);
  return checked ? *checked : checked.error().display();
}

constexpr std::string_view kWhiteSpace = "URL is not valid: contains whitespace or control characters";
constexpr std::string_view kRelative = "URL is not valid: relative URL without a base";
constexpr std::string_view kCredentials = "links with embedded credentials are refused";

TEST(LinkCheck, AcceptsWebLinksInTheirNormalFormAndRefusesTheRest) {
  const std::vector<Case> cases = {
      // Normal form.
      {"  HTTP://Example.COM  ", "http://example.com/"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:0/", "http://example.com:0/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
      {"http://example.com/../../x", "http://example.com/x"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com", "http://example.com/"},
      {"http:///example.com", "http://example.com/"},
      {"http://example.com/\"<>`{}^", "http://example.com/%22%3C%3E%60%7B%7D^"},
      {"http://example.com/?a='\"<>", "http://example.com/?a=%27%22%3C%3E"},
      {"http://example.com/#a\"`<>", "http://example.com/#a%22%60%3C%3E"},
      {"http://example.com/caf\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://example.com/caf%C3%A9?%C3%A9#%C3%A9"},
      {"http://example.com/%7e%zz", "http://example.com/%7e%zz"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"https://B\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://\xE4\xBE\x8B\xE3\x81\x88\xE3\x80\x82\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
       "https://xn--r8jz45g.xn--zckzah/"},
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      // IPv4 in all its forms, IPv6 compressed.
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      // White space and controls.
      {"\xC2\xA0https://example.com/\xE3\x80\x80", "https://example.com/"},
      {"http://exa mple.com/", std::string(kWhiteSpace)},
      {"http://example.com/\ta", std::string(kWhiteSpace)},
      {"http://example.com/\xC2\x85x", std::string(kWhiteSpace)},
      {"http://example.com/\x7F", std::string(kWhiteSpace)},
      {"http://example.com/\xC2\x9F", std::string(kWhiteSpace)},
      {std::string("http://a/\0", 10), std::string(kWhiteSpace)},
      // No scheme.
      {"", std::string(kRelative)},
      {" \t\xE2\x80\xA8 ", std::string(kRelative)},
      {"example.com", std::string(kRelative)},
      {"/path", std::string(kRelative)},
      {"1http://example.com/", std::string(kRelative)},
      // Other schemes, named in lower case.
      {"FTP://example.com/", "only http and https links can be opened (got ftp)"},
      {"file:///etc/passwd", "only http and https links can be opened (got file)"},
      {"mailto:someone@example.com", "only http and https links can be opened (got mailto)"},
      {"JavaScript:alert(1)", "only http and https links can be opened (got javascript)"},
      {"ws://example.com/", "only http and https links can be opened (got ws)"},
      // Credentials.
      {"http://user@example.com/", std::string(kCredentials)},
      {"http://user:secret@example.com/", std::string(kCredentials)},
      {"http://:secret@example.com/", std::string(kCredentials)},
      {"http://a@b@example.com/", std::string(kCredentials)},
      // The parser's refusals.
      {"http://", "URL is not valid: empty host"},
      {"https:///", "URL is not valid: empty host"},
      {"http://user@/", "URL is not valid: empty host"},
      {"http://:80/", "URL is not valid: empty host"},
      {"http://?x", "URL is not valid: empty host"},
      {"http://example.com:99999/", "URL is not valid: invalid port number"},
      {"http://example.com:65536/", "URL is not valid: invalid port number"},
      {"http://example.com:8a/", "URL is not valid: invalid port number"},
      {"http://example.com:65535/", "http://example.com:65535/"},
      {"http://[::1/", "URL is not valid: invalid IPv6 address"},
      {"http://[::1::2]/", "URL is not valid: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "URL is not valid: invalid IPv6 address"},
      {"http://[::1.2.3]/", "URL is not valid: invalid IPv6 address"},
      {"http://256.0.0.1/", "URL is not valid: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "URL is not valid: invalid IPv4 address"},
      {"http://example.0x/", "URL is not valid: invalid IPv4 address"},
      {"http://4294967296/", "URL is not valid: invalid IPv4 address"},
      {"http://09.1/", "URL is not valid: invalid IPv4 address"},
      {"http://exa<mple.com/", "URL is not valid: invalid domain character"},
      {"http://exa%25mple.com/", "URL is not valid: invalid domain character"},
      {"http://exa%20mple.com/", "URL is not valid: invalid domain character"},
      {"http://a^b/", "URL is not valid: invalid domain character"},
      {"http://xn--a/", "URL is not valid: invalid international domain name"},
      {"http://%C2%AD/", "URL is not valid: invalid international domain name"},
      {"http://a\xE2\x80\x8D"
       "b/",
       "URL is not valid: invalid international domain name"},
      {"http://%ff/", "URL is not valid: invalid international domain name"},
      {"http://\xD9\xA1.\xD9\xA2/", "URL is not valid: invalid international domain name"},  // bidi rule
      {"http://a\xD9\xA1/", "URL is not valid: invalid international domain name"},
      {"http://\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9.example/", "http://xn--mgbcd4a2b0d2b.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(LinkCheck, LengthIsMeasuredAfterTrimmingAndBeforeAnythingElse) {
  const std::string head = "https://example.com/";
  const std::string exact = head + std::string(kMaxLinkBytes - head.size(), 'a');
  EXPECT_EQ(outcome("  " + exact + "\xE3\x80\x80"), exact);
  EXPECT_EQ(outcome(exact + "a"), "URL is too long");
  EXPECT_EQ(outcome(std::string(kMaxLinkBytes + 1, '\x01')), "URL is too long");
  // Percent-encoding may take the normal form past the limit; it is returned whole.
  std::string accented = head;
  while (accented.size() + 2 <= kMaxLinkBytes) accented += "\xC3\xA9";
  auto checked = check_link_url(accented);
  ASSERT_TRUE(checked);
  EXPECT_GT(checked->size(), kMaxLinkBytes);
  EXPECT_EQ(checked->substr(checked->size() - 6), "%C3%A9");
}

TEST(LinkCheck, ErrorsCarryTheirKindAndDetail) {
  auto scheme = check_link_url("ftp://example.com/");
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error(), UrlError::unsupported_scheme("ftp"));
  auto invalid = check_link_url("http://");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), UrlError::Kind::invalid);
  EXPECT_EQ(invalid.error().detail(), "empty host");
  EXPECT_EQ(fmt::format("{}", UrlError::too_long()), "URL is too long");
}

}  // namespace
}  // namespace vhb::url
