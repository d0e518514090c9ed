#pragma once
// A Wi-Fi network to join: read from the text of a Wi-Fi QR code a phone
// shows, or typed by the user, and checked before any system tool sees it.
#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wifi_joiner.hpp"

namespace vhb::wifi {

using platform::WifiCredentials;

inline constexpr std::size_t kMaxSsidBytes = 32;
inline constexpr std::size_t kMinPassphraseBytes = 8;
inline constexpr std::size_t kMaxPassphraseBytes = 63;

inline constexpr std::string_view kNotAWpaQrCode = "not a WPA Wi-Fi QR code";
inline constexpr std::string_view kInvalidNameOrPassword = "invalid network name or password";

// The network a "WIFI:" QR text describes; none unless it is a WPA or WPA2
// network (or names no type) with a 1..32-byte name and an 8..63-byte
// passphrase.
std::optional<WifiCredentials> parse_wifi_qr(std::string_view text);

// Passes parsed credentials through; none gives "not a WPA Wi-Fi QR code".
boost::system::result<WifiCredentials, std::string> check_wifi_qr(std::optional<WifiCredentials> parsed);

// What a join checks before anything runs: the lengths above, valid UTF-8,
// and no control character (below U+0020, U+007F..U+009F), which would break
// the profile document or add lines to the passphrase file. Fails with
// "invalid network name or password".
boost::system::result<void, std::string> check_wifi_credentials(const WifiCredentials &credentials);

}  // namespace vhb::wifi
