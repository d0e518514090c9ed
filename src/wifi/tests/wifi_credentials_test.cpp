/*
 * Checks the path from a scanned QR text to credentials fit for a join, in its three steps.
 * parse_wifi_qr gives credentials or nothing, check_wifi_qr turns nothing into an error text, and
 * check_wifi_credentials applies the stricter rules for joining. Parsing tests only the lengths,
 * so a name with a line feed gets through the first two steps and is refused by the third. Most
 * cases are tables with values on both sides of a limit.
 */
#include "wifi/wifi_credentials.hpp"

#include <gtest/gtest.h>

namespace vhb::wifi {
namespace {

// Returns an optional so that a table row can hold either a network or std::nullopt and be
// compared directly with the parser's result.
std::optional<WifiCredentials> net(std::string ssid, std::string password, bool hidden = false) {
  return WifiCredentials{std::move(ssid), std::move(password), hidden};
}

// The piece may be several bytes long, which the fill constructor of std::string cannot repeat; 17
// times a two-byte character gives 34 bytes, over the limit of 32.
std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(WifiQr, TextsGiveTheirNetworkOrNone) {
  const std::string name32(32, 'n');
  const std::string key63(63, 'k');
  // Points easily missed in the rows: a missing T is accepted but an empty one is not, values of T
  // and H ignore letter case while keys do not, and H:yes leaves the network not hidden. In the
  // row that ends in H:true without ';' the hidden flag is lost, yet the network still counts.
  struct Case {
    std::string text;
    std::optional<WifiCredentials> expected;
  } const cases[] = {
      {"WIFI:T:WPA;S:home;P:secret123;;", net("home", "secret123")},
      {"WIFI:S:home;P:secret123;;", net("home", "secret123")},
      {"WIFI:T:wpa2;S:home;P:secret123;H:TRUE;;", net("home", "secret123", true)},
      {"WIFI:T:WpA;S:home;P:secret123;H:yes;;", net("home", "secret123")},
      {"WIFI:P:secret123;H:true;S:home;T:WPA2;", net("home", "secret123", true)},
      // Other security types, missing or out-of-range fields.
      {"WIFI:T:WEP;S:home;P:secret123;;", std::nullopt},
      {"WIFI:T:nopass;S:home;P:secret123;;", std::nullopt},
      {"WIFI:T:SAE;S:home;P:secret123;;", std::nullopt},
      {"WIFI:T:WPA3;S:home;P:secret123;;", std::nullopt},
      {"WIFI:T:;S:home;P:secret123;;", std::nullopt},
      {"WIFI:S:home;;", std::nullopt},
      {"WIFI:P:secret123;;", std::nullopt},
      {"WIFI:S:;P:secret123;;", std::nullopt},
      {"WIFI:S:home;P:1234567;;", std::nullopt},
      {"WIFI:S:home;P:12345678;;", net("home", "12345678")},
      {"WIFI:S:home;P:" + key63 + ";;", net("home", key63)},
      {"WIFI:S:home;P:" + key63 + "x;;", std::nullopt},
      {"WIFI:S:" + name32 + ";P:secret123;;", net(name32, "secret123")},
      {"WIFI:S:" + name32 + "n;P:secret123;;", std::nullopt},
      // Lengths count UTF-8 bytes: 16 two-byte characters fit, 17 do not.
      {"WIFI:S:" + repeat("\xc3\xa9", 16) + ";P:secret123;;", net(repeat("\xc3\xa9", 16), "secret123")},
      {"WIFI:S:" + repeat("\xc3\xa9", 17) + ";P:secret123;;", std::nullopt},
      // Escapes and ':' inside values.
      {R"(WIFI:S:caf\;e;P:a:b:c:d:e;;)", net("caf;e", "a:b:c:d:e")},
      {R"(WIFI:S:back\\slash\:;P:quote\"d\,123;;)", net(R"(back\slash:)", R"(quote"d,123)")},
      {R"(WIFI:\S:home;P:secret123;;)", net("home", "secret123")},
      {"WIFI:S:home;P:secret123;;\\", net("home", "secret123")},
      // Prefix and surrounding white space.
      {"wifi:S:home;P:secret123;;", std::nullopt},
      {"Wifi:S:home;P:secret123;;", std::nullopt},
      {" \r\n\tWIFI:S:home;P:secret123;;\n  ", net("home", "secret123")},
      {"x WIFI:S:home;P:secret123;;", std::nullopt},
      // The first field of a key counts; other and longer keys are ignored.
      {"WIFI:S:first;S:second;P:secret123;;", net("first", "secret123")},
      {"WIFI:T:WPA;T:WEP;S:home;P:secret123;;", net("home", "secret123")},
      {"WIFI:SS:other;s:lower;X:1;S:home;P:secret123;;", net("home", "secret123")},
      // A field no ';' ends is ignored.
      {"WIFI:S:home;P:secret123", std::nullopt},
      {"WIFI:P:secret123;S:home", std::nullopt},
      {"WIFI:S:home;P:secret123;H:true", net("home", "secret123")},
      {"", std::nullopt},
      {"WIFI:", std::nullopt},
  };
  // Comparing whole optionals checks name, passphrase and hidden flag at once, and a wrongly
  // accepted text fails as well.
  for (const auto &c : cases) EXPECT_EQ(parse_wifi_qr(c.text), c.expected) << c.text;
}

TEST(WifiQr, CheckPassesCredentialsThroughAndNamesAnUnusableCode) {
  auto good = check_wifi_qr(parse_wifi_qr("WIFI:S:home;P:secret123;;"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (WifiCredentials{"home", "secret123", false}));
  // A foreign security type, a passphrase of 5 bytes and a text without the prefix all end in the
  // same message, because the parser gives no reason.
  for (const char *text : {"WIFI:T:WEP;S:home;P:secret123;;", "WIFI:S:home;P:short;;", "hello"}) {
    auto bad = check_wifi_qr(parse_wifi_qr(text));
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error(), "not a WPA Wi-Fi QR code");
  }
}

// The two checks differ on purpose here: both texts fit the length limits (9 and 10 bytes), so
// only the rule on control characters can refuse them.
TEST(WifiCredentials, AQrTextWithAControlCharacterParsesButCannotJoin) {
  const auto parsed = check_wifi_qr(parse_wifi_qr("WIFI:S:two\nlines;P:secret\t123;;"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (WifiCredentials{"two\nlines", "secret\t123", false}));
  const auto checked = check_wifi_credentials(*parsed);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "invalid network name or password");
}

// Besides the length limits, the rows mark the edges of the control ranges: 1F, 7F, U+0080 and
// U+009F are refused, U+00A0 is accepted. A lone FF, or C3 followed by a digit, is not valid UTF-8
// and is refused too. The passphrase with a second psk line is 40 bytes long, so its line feed
// alone rules it out.
TEST(WifiCredentials, JoinsTakeOnlyFittingNamesAndPassphrasesWithoutControls) {
  struct Case {
    std::string ssid;
    // The NUL row gives its length of 10, as a plain literal would stop at "secret" and be refused
    // for being too short. Literals are split after some hex escapes because the digits that
    // follow would be read as part of the escape.
    std::string password;
    bool accepted;
  } const cases[] = {
      {"home", "secret123", true},
      {std::string(32, 'n'), std::string(63, 'k'), true},
      {"n", std::string(8, 'k'), true},
      {std::string(33, 'n'), "secret123", false},
      {"", "secret123", false},
      {"home", std::string(7, 'k'), false},
      {"home", std::string(64, 'k'), false},
      {"caf\xc3\xa9 \xe2\x98\x95 & <\"'>", "p\xc3\xa4ss w\\rd 1", true},
      {"no\xc2\xa0"
       "break",
       "secret123", true},  // U+00A0 is not a control
      {"line\nfeed", "secret123", false},
      {"tab\tname", "secret123", false},
      {"home", "secret\r123", false},
      {"home", "secret123\n802-11-wireless-security.psk:x", false},
      {"nul",
       std::string("secret\0"
                   "123",
                   10),
       false},
      {"home",
       "secret\x1f"
       "123",
       false},
      {"del\x7f", "secret123", false},
      {"c1\xc2\x80", "secret123", false},  // U+0080
      {"home",
       "secret\xc2\x85"
       "123",
       false},                             // U+0085
      {"c1\xc2\x9f", "secret123", false},  // U+009F
      {"bad\xff", "secret123", false},
      {"home",
       "secret\xc3"
       "123",
       false},
  };
  for (const auto &c : cases) {
    const auto checked = check_wifi_credentials({c.ssid, c.password, false});
    // The result converts to bool only explicitly, hence the cast.
    EXPECT_EQ(bool(checked), c.accepted) << c.ssid << " / " << c.password;
    if (!checked) {
      EXPECT_EQ(checked.error(), "invalid network name or password");
    }
  }
}

}  // namespace
}  // namespace vhb::wifi
