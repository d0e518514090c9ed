/*
 * Builds the exact text and argument lists for netsh and nmcli from checked credentials, with no
 * input or output of its own. Each target gets its own encoding: XML entities and hex for the
 * profile, octal escapes for the passwd line, and plain text for arguments, which are passed as
 * separate list elements. The nmcli add, up and delete lists must be given the same UUID to act on
 * one connection. Nothing is validated here.
 */
#include "wifi/wifi_commands.hpp"

namespace vhb::wifi {
namespace {

// Writes two digits a byte, high half first, so C3 becomes "C3". The loop variable is unsigned
// because a negative char would shift to a negative index.
std::string upper_hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// The range from '\t' to '\r' is 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return. Unlike isspace, it does not depend on the locale.
bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

}  // namespace

// Goes over the input once and does not look at its own output again, so the & of an added entity
// is not escaped a second time. Bytes of multibyte characters fall to the default case unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string wlan_profile_xml(const WifiCredentials& credentials) {
  const std::string name = xml_escape(credentials.ssid);
  std::string xml;
  xml += "<?xml version=\"1.0\"?>\n";
  xml +=
      "<WLANProfile "
      "xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
  xml += "  <name>" + name + "</name>\n";
  // The hex is made from the raw SSID, not from the escaped name, because it must give the
  // network's real bytes.
  xml += "  <SSIDConfig><SSID><hex>" + upper_hex(credentials.ssid) + "</hex><name>" + name +
         "</name></SSID><nonBroadcast>" + (credentials.hidden ? "true" : "false") + "</nonBroadcast></SSIDConfig>\n";
  xml += "  <connectionType>ESS</connectionType>\n";
  xml += "  <connectionMode>manual</connectionMode>\n";
  xml += "  <MSM><security>\n";
  xml +=
      "    "
      "<authEncryption><authentication>WPA2PSK</"
      "authentication><encryption>AES</encryption>"
      "<useOneX>false</useOneX></authEncryption>\n";
  xml +=
      "    "
      "<sharedKey><keyType>passPhrase</keyType><protected>false</"
      "protected><keyMaterial>" +
      xml_escape(credentials.password) + "</keyMaterial></sharedKey>\n";
  xml += "  </security></MSM>\n";
  xml += "</WLANProfile>\n";
  return xml;
}

std::vector<std::string> netsh_add_profile_args(std::string_view profile_path) {
  return {"wlan", "add", "profile", "filename=" + std::string(profile_path), "user=current"};
}

std::vector<std::string> netsh_connect_args(std::string_view ssid) {
  return {"wlan", "connect", "name=" + std::string(ssid)};
}

std::vector<std::string> nmcli_add_args(const WifiCredentials& credentials, std::string_view uuid,
                                        std::string_view login) {
  // The name is given twice: once as the connection's name, once as the SSID to look for. The
  // passphrase is left out here and comes with the up command.
  return {"connection",
          "add",
          "type",
          "wifi",
          "con-name",
          credentials.ssid,
          "ssid",
          credentials.ssid,
          "connection.uuid",
          std::string(uuid),
          "connection.permissions",
          "user:" + std::string(login),
          "802-11-wireless.hidden",
          credentials.hidden ? "yes" : "no",
          "wifi-sec.key-mgmt",
          "wpa-psk",
          "wifi-sec.proto",
          "rsn",
          "wifi-sec.pairwise",
          "ccmp"};
}

std::vector<std::string> nmcli_up_args(std::string_view uuid, std::string_view passwd_file) {
  // --wait is a global option of nmcli and so stands before "connection"; its value is in seconds.
  return {"--wait", "40", "connection", "up", "uuid", std::string(uuid), "passwd-file", std::string(passwd_file)};
}

std::vector<std::string> nmcli_delete_args(std::string_view uuid) {
  return {"connection", "delete", "uuid", std::string(uuid)};
}

std::string nmcli_passwd_line(std::string_view passphrase) {
  std::string line = "802-11-wireless-security.psk:";
  for (unsigned char b : passphrase) {
    // Three digits of 3, 3 and 2 bits cover any byte: a backslash is 92, giving 92 >> 6 = 1, (92
    // >> 3) & 7 = 3 and 92 & 7 = 4, so \134. The fixed width keeps a digit that follows in the
    // passphrase out of the escape.
    if (b == '\\' || is_ascii_white_space(b)) {
      line += '\\';
      line += static_cast<char>('0' + (b >> 6));
      line += static_cast<char>('0' + ((b >> 3) & 7));
      line += static_cast<char>('0' + (b & 7));
    } else {
      line += static_cast<char>(b);
    }
  }
  // Line feeds in the passphrase were escaped above, so this is the only raw one and the
  // passphrase cannot start a second line.
  line += '\n';
  return line;
}

}  // namespace vhb::wifi
