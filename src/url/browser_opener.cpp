#include "url/browser_opener.hpp"

#include "platform/detached_process.hpp"
#include "url/link_check.hpp"

namespace vhb::url {

boost::system::result<void, std::string> open_link_in_browser(std::string_view text) {
  using Opened = boost::system::result<void, std::string>;
  auto checked = check_link_url(text);
  if (!checked) return Opened(boost::system::in_place_error, checked.error().display());
  // The link is the program's one argument, never seen by a shell.
  auto watched = platform::start_detached_watched("xdg-open", {*checked});
  if (!watched && !watched.error().started)
    return Opened(boost::system::in_place_error, "could not open browser: " + watched.error().text);
  if (!watched) {
    return Opened(boost::system::in_place_error,
                  "could not open browser: no program here opens links (" + watched.error().text + ")");
  }
  return {};
}

}  // namespace vhb::url
