#pragma once
// The desktop's two small services for other parts: a plain notice of three
// texts, and the user's browser on an address. Both block: run them on the
// worker pool or a thread of their own, never on the runtime's thread.
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

namespace vhb::shell {

// Mirrored phone notices and find requests show under the short name, the
// updater's notices under the full one.
inline constexpr std::string_view kShortAppName = "Vantler";
inline constexpr std::string_view kProductAppName = "Vantler Hub";

boost::system::result<void, std::string> show_desktop_notification(const std::string& title, const std::string& body);
// Under the full name; the outcome is dropped.
void show_product_notification(const std::string& title, const std::string& body);

// Starts the system's URL handler on `url`, passed as one argument and not
// checked here: the callers decide what may be opened. Its own outcome is
// not seen; a failure to start it is the error's text.
boost::system::result<void, std::string> open_url(const std::string& url);

}  // namespace vhb::shell
