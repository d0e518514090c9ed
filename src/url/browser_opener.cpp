#include "url/browser_opener.hpp"

#include "platform/detached_process.hpp"
#include "url/link_check.hpp"

namespace vhb::url {

boost::system::result<void, std::string> open_link_in_browser(std::string_view text) {
  using Opened = boost::system::result<void, std::string>;
  auto checked = check_link_url(text);
  if (!checked) return Opened(boost::system::in_place_error, checked.error().display());
  // The link is the program's one argument, never seen by a shell.
  auto started = platform::start_detached("xdg-open", {*checked});
  if (!started) return Opened(boost::system::in_place_error, "could not open browser: " + started.error());
  return {};
}

}  // namespace vhb::url
