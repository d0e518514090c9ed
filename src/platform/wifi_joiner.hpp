#pragma once
// Joining a WPA2 Wi-Fi network with a passphrase, through whatever tool the
// system gives for it. The join_wifi method checks and parses what the user
// gave and hands the network to the joiner.
#include <boost/system/result.hpp>
#include <string>

#include "rt/task.hpp"

namespace vhb::platform {

// A Wi-Fi network to join: read from the text of a Wi-Fi QR code a phone
// shows, or typed by the user.
struct WifiCredentials {
  std::string ssid;      // the network name (UTF-8)
  std::string password;  // the WPA passphrase
  bool hidden = false;   // the network does not broadcast its name

  bool operator==(const WifiCredentials &) const = default;
};

// Done, or the text the user reads.
using WifiJoinResult = boost::system::result<void, std::string>;

class WifiJoiner {
 public:
  virtual ~WifiJoiner() = default;
  // Installs the network for the current user and connects to it. Joins may
  // be asked for from several tasks at once; the joiner runs them in turn.
  virtual rt::Task<WifiJoinResult> join(WifiCredentials credentials) = 0;
};

}  // namespace vhb::platform
