#pragma once
// Handing a checked link to the user's default browser ("xdg-open"), without
// waiting for it: whether a browser really opens is not observed.
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace vhb::url {

// Checks `text` first: a refused link starts nothing and its error's text is
// the error. "could not open browser: <system text>" when the program cannot
// be started.
boost::system::result<void, std::string> open_link_in_browser(std::string_view text);

}  // namespace vhb::url
