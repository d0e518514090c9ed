// join_wifi: the network from a Wi-Fi QR text, or from a typed name and
// password, joined by the agent's Wi-Fi joiner. Nothing here talks to
// another device.
#include "agent/method_table.hpp"
#include "wifi/wifi_credentials.hpp"

namespace vhb::agent {

namespace {

inline constexpr std::string_view kGiveQrOrNameAndPassword = "give the Wi-Fi QR text or name and password";

// The QR text wins over a name and password given beside it, even when it
// is not a Wi-Fi QR text; the typed texts are taken as they are.
TextResult<wifi::WifiCredentials> credentials_of(req::JoinWifi params) {
  if (params.qr) return wifi::check_wifi_qr(wifi::parse_wifi_qr(*params.qr));
  if (params.ssid && params.password) {
    return reply(wifi::WifiCredentials{std::move(*params.ssid), std::move(*params.password), false});
  }
  return refuse<wifi::WifiCredentials>(std::string(kGiveQrOrNameAndPassword));
}

rt::Task<TextResult<std::string>> join_wifi(std::shared_ptr<Agent> agent, req::JoinWifi params) {
  auto credentials = credentials_of(std::move(params));
  if (!credentials) co_return refuse<std::string>(credentials.error());
  std::string ssid = credentials->ssid;
  auto joining = agent->wifi_joiner->join(std::move(*credentials));
  auto joined = co_await std::move(joining);
  if (!joined) co_return refuse<std::string>(joined.error());
  co_return reply(std::move(ssid));
}

}  // namespace

void add_wifi_methods(MethodTable& table) { table.set<req::JoinWifi>(join_wifi); }

}  // namespace vhb::agent
