#pragma once
// What the page may call through the bridge. The program's own commands and
// the shell's operations alike are open only to the main window's local
// content (pages of the vhb://app origin); of the shell's operations the
// window is granted its events (listening, and the delivery of what it
// listens to) and the open dialog, and nothing else.
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

#include "config/app_context.hpp"

namespace vhb::shell {

inline constexpr std::string_view kMainWindowLabel = config::kMainWindow;
inline constexpr std::string_view kAppOrigin = "vhb://app";

// Whether the address is a page of the application's own origin.
bool is_local_content(std::string_view uri);

// `kind` is the bridge's call: "invoke", "listen", "unlisten" or "open";
// anything else is no call of the bridge ("invalid message").
boost::system::result<void, std::string> check_bridge_call(std::string_view window_label, std::string_view page_uri,
                                                           std::string_view kind);

}  // namespace vhb::shell
