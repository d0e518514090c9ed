// The text of a QR code a camera read: whatever it parses to stays within the
// lengths, and a network that passes the join check gives a profile with both
// name elements and a passwd file of exactly one line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wifi/wifi_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::wifi;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto checked = check_wifi_qr(parse_wifi_qr(text));
  if (!checked) return 0;
  const auto& net = *checked;
  if (net.ssid.empty() || net.ssid.size() > kMaxSsidBytes || net.password.size() < kMinPassphraseBytes ||
      net.password.size() > kMaxPassphraseBytes)
    std::abort();
  const std::string xml = wlan_profile_xml(net);
  const std::string name = "<name>" + xml_escape(net.ssid) + "</name>";
  if (xml.find(name) == std::string::npos || xml.find(name) == xml.rfind(name)) std::abort();
  if (!check_wifi_credentials(net)) return 0;
  const std::string line = nmcli_passwd_line(net.password);
  if (line.find('\n') != line.size() - 1) std::abort();
  return 0;
}
