#pragma once
// The work of the network rows: the network check for this program's
// listeners, and the settings that mend what it found, opened through the
// desktop's launcher where the desktop has them.
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

#include "rt/worker_pool.hpp"
#include "updater/network_probe.hpp"

namespace vhb::shell {

inline constexpr std::string_view kNetworkSettingsUnavailable = "not available on this system";

// The check waits on the system's programs for up to its limit: it runs on
// these threads, never on the runtime's.
const rt::WorkerPool& network_check_workers();

// Blocking: the network check for the listeners of the desktop's node (its
// TCP and QUIC transports and its beacon).
updater::NetworkHint check_desktop_network();

// Starts the first installed desktop entry of these with "gio launch" and
// the entry's file, not waited for. For a blocked port (`firewall`), the
// firewall's settings: firewalld's (under its older and its newer name),
// ufw's, then the desktop's own firewall page. For a public zone, where a
// connection's zone is chosen: the connection editor, then the desktop's
// network settings. The not-available text when none is installed, the
// system's text when the launcher cannot be started.
boost::system::result<void, std::string> open_network_settings(bool firewall);

}  // namespace vhb::shell
