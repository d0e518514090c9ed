/*
 * Thin wrappers over the platform helpers: each notice function fixes the application name it
 * shows under, and an address goes to xdg-open as the single element of its argument list.
 */
#include "shell/notices.hpp"

#include "platform/desktop_notifier.hpp"
#include "platform/detached_process.hpp"

namespace vhb::shell {

boost::system::result<void, std::string> show_desktop_notification(const std::string& title, const std::string& body) {
  return platform::show_plain_notice(kShortAppName, title, body);
}

void show_product_notification(const std::string& title, const std::string& body) {
  (void)platform::show_plain_notice(kProductAppName, title, body);
}

boost::system::result<void, std::string> open_url(const std::string& url) {
  return platform::start_detached("xdg-open", {url});
}

}  // namespace vhb::shell
