/*
 * Compares the texts and argument lists meant for netsh and nmcli with literal expectations,
 * without running either tool. The profile document is checked twice: byte for byte, and by
 * passing it to Python's XML reader and comparing the fields that come back. The first check
 * catches any change of layout, the second a mistake in escaping that the expected text might
 * share. The nmcli tests also make sure that the passphrase is in none of the arguments and that
 * the passwd line escapes just the bytes it has to.
 */
#include "wifi/wifi_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/process.hpp"

namespace vhb::wifi {
namespace {

TEST(WifiProfile, XmlEscapeReplacesTheFiveMarkupCharactersOnly) {
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Text that looks escaped is escaped again, so a caller must pass raw text and do so once; the
  // reader then gets back the literal "&amp;".
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("caf\xc3\xa9 \\ ; :"), "caf\xc3\xa9 \\ ; :");
  EXPECT_EQ(xml_escape(""), "");
}

TEST(WifiProfile, DocumentIsByteForByteTheElevenLines) {
  // The name holds all five markup characters. Its hex form is taken from the raw bytes (& is 26,
  // < is 3C), while both name elements carry the escaped form; hex made from the escaped name
  // would describe another network.
  const WifiCredentials net{R"(Caf&<"'>)", "pa&ss<wo'rd", true};
  EXPECT_EQ(wlan_profile_xml(net),
            "<?xml version=\"1.0\"?>\n"
            "<WLANProfile "
            "xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
            "  <name>Caf&amp;&lt;&quot;&apos;&gt;</name>\n"
            "  "
            "<SSIDConfig><SSID><hex>436166263C22273E</"
            "hex><name>Caf&amp;&lt;&quot;&apos;&gt;</name></SSID>"
            "<nonBroadcast>true</nonBroadcast></SSIDConfig>\n"
            "  <connectionType>ESS</connectionType>\n"
            "  <connectionMode>manual</connectionMode>\n"
            "  <MSM><security>\n"
            "    "
            "<authEncryption><authentication>WPA2PSK</"
            "authentication><encryption>AES</encryption>"
            "<useOneX>false</useOneX></authEncryption>\n"
            "    <sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
            "<keyMaterial>pa&amp;ss&lt;wo&apos;rd</keyMaterial></sharedKey>\n"
            "  </security></MSM>\n"
            "</WLANProfile>\n");
}

// An independent XML reader (Python's xml.etree) reads back the same name,
// passphrase, hex bytes and hidden flag.
constexpr const char* kReadProfile = R"(
import json, sys, xml.etree.ElementTree as ET
ns = {"w": "http://www.microsoft.com/networking/WLAN/profile/v1"}
root = ET.fromstring(sys.stdin.buffer.read())
assert root.tag == "{http://www.microsoft.com/networking/WLAN/profile/v1}WLANProfile"
def text(path):
    return root.find(path, ns).text or ""
print(json.dumps([text("w:name"), text("w:SSIDConfig/w:SSID/w:name"), text("w:SSIDConfig/w:SSID/w:hex"),
                  text("w:SSIDConfig/w:nonBroadcast"), text("w:MSM/w:security/w:sharedKey/w:keyMaterial"),
                  text("w:MSM/w:security/w:authEncryption/w:authentication")]))
)";

// The names and passphrases include text that would end a CDATA section or a comment, and text
// that looks like entities; each must come back unchanged. The document declares no encoding, so
// an XML reader takes it as UTF-8, which the accented and emoji cases depend on.
TEST(WifiProfile, AnXmlReaderGetsTheSameNameAndKeyBack) {
  struct Case {
    WifiCredentials net;
    // Written out by hand instead of computed, so that a mistake in the hex conversion cannot hide
    // in the expectation.
    std::string hex;
  } const cases[] = {
      {{"home", "secret123", false}, "686F6D65"},
      {{"Tom & Jerry's <\"5G\">", "a&b<c>d\"e'f&amp;", false}, "546F6D2026204A657272792773203C223547223E"},
      {{"caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xb6", "p\xc3\xa4ss \\w\xc3\xb6rd", true},
       "636166C3A920E2989520F09F93B6"},
      {{"]]>--><!--", "x&#65;&lt;y z", true}, "5D5D3E2D2D3E3C212D2D"},
  };
  for (const auto& c : cases) {
    const auto xml = wlan_profile_xml(c.net);
    // The script goes in as an argument and the document through standard input, so no shell
    // quoting can alter either of them.
    const auto run = testing::run_process({testing::kSystemPython, "-c", kReadProfile}, xml);
    // Asserted before parsing: if the script fails, its output need not be JSON, and the message
    // shows its error text and the document.
    ASSERT_EQ(run.exit_code, 0) << run.err << xml;
    const auto read = nlohmann::json::parse(run.out);
    // The order follows the script's print call: profile name, SSID name, hex, hidden flag, key,
    // authentication. The SSID is expected twice because the document names it in two places.
    EXPECT_EQ(read, nlohmann::json::array(
                        {c.net.ssid, c.net.ssid, c.hex, c.net.hidden ? "true" : "false", c.net.password, "WPA2PSK"}))
        << xml;
  }
}

TEST(WifiNetsh, ArgumentListsCarryPathAndPlainName) {
  // The blank in the path needs no quotes, because each list element is one whole argument.
  EXPECT_EQ(netsh_add_profile_args(R"(C:\Users\A B\AppData\Local\Temp\vhb-wifi-42.xml)"),
            (std::vector<std::string>{"wlan", "add", "profile",
                                      R"(filename=C:\Users\A B\AppData\Local\Temp\vhb-wifi-42.xml)", "user=current"}));
  EXPECT_EQ(netsh_connect_args("home"), (std::vector<std::string>{"wlan", "connect", "name=home"}));
  // The name goes unescaped, one argument even with blanks and quotes.
  EXPECT_EQ(netsh_connect_args("Tom & Jerry's \"5G\" caf\xc3\xa9"),
            (std::vector<std::string>{"wlan", "connect", "name=Tom & Jerry's \"5G\" caf\xc3\xa9"}));
}

// The second network starts and ends with a blank and contains quotes, which must reach nmcli
// untouched. The hidden flag is "yes" or "no" here, unlike the "true" or "false" of the profile
// document.
TEST(WifiNmcli, ArgumentListsNameTheNetworkButNeverThePassphrase) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    WifiCredentials net;
    const char* hidden;
  } const cases[] = {
      {{"home", "secret123", false}, "no"},
      {{" Tom & Jerry's \"5G\" caf\xc3\xa9 ", "pass word\\", true}, "yes"},
  };
  for (const auto& c : cases) {
    const auto add = nmcli_add_args(c.net, uuid, "alice");
    EXPECT_EQ(add, (std::vector<std::string>{"connection",
                                             "add",
                                             "type",
                                             "wifi",
                                             "con-name",
                                             c.net.ssid,
                                             "ssid",
                                             c.net.ssid,
                                             "connection.uuid",
                                             uuid,
                                             "connection.permissions",
                                             "user:alice",
                                             "802-11-wireless.hidden",
                                             c.hidden,
                                             "wifi-sec.key-mgmt",
                                             "wpa-psk",
                                             "wifi-sec.proto",
                                             "rsn",
                                             "wifi-sec.pairwise",
                                             "ccmp"}));
    auto up = nmcli_up_args(uuid, "/run/user/1000/vhb-wifi-Xy12.psk");
    EXPECT_EQ(up, (std::vector<std::string>{"--wait", "40", "connection", "up", "uuid", uuid, "passwd-file",
                                            "/run/user/1000/vhb-wifi-Xy12.psk"}));
    // The add arguments are appended once the up list has been compared, so that one loop searches
    // both commands for the passphrase.
    up.insert(up.end(), add.begin(), add.end());
    for (const auto& arg : up) EXPECT_EQ(arg.find(c.net.password), std::string::npos) << arg;
  }
}

// White space in the middle is escaped as well as at the ends. A passphrase that itself contains
// \040 becomes \134040, which reads back as those four characters and not as a blank. The bytes C2
// A0 of a no-break space stay as they are, since neither is ASCII white space, and a colon after
// the key's own colon needs no escape.
TEST(WifiNmcli, PasswdLineEscapesBackslashesAndWhiteSpaceAsOctal) {
  struct Case {
    std::string passphrase;
    std::string line;
  } const cases[] = {
      {"secret123", "802-11-wireless-security.psk:secret123\n"},
      {" lead and trail ", "802-11-wireless-security.psk:\\040lead\\040and\\040trail\\040\n"},
      {R"(back\slash\\)", R"(802-11-wireless-security.psk:back\134slash\134\134)"
                          "\n"},
      {R"(\040 literal)", R"(802-11-wireless-security.psk:\134040\040literal)"
                          "\n"},
      {"t\tn\nv\vf\fr\r", R"(802-11-wireless-security.psk:t\011n\012v\013f\014r\015)"
                          "\n"},
      {"colon:semi;#hash\"'", "802-11-wireless-security.psk:colon:semi;#hash\"'\n"},
      {"p\xc3\xa4ss\xc2\xa0"
       "word",
       "802-11-wireless-security.psk:p\xc3\xa4ss\xc2\xa0"
       "word\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(nmcli_passwd_line(c.passphrase), c.line) << c.passphrase;
}

}  // namespace
}  // namespace vhb::wifi
