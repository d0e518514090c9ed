#pragma once
// Handing a checked link to the user's default browser ("xdg-open"). The
// opener is watched for a few seconds: one that finds no browser says so by
// ending at once with a failure, which is then the error; one still running
// or ended well counts as opened. Blocks for up to that while: call it on a
// worker pool.
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace vhb::url {

// Checks `text` first: a refused link starts nothing and its error's text is
// the error. "could not open browser: <system text>" when the program cannot
// be started, "could not open browser: no program here opens links (xdg-open
// ended with status 3)" when it finds none.
boost::system::result<void, std::string> open_link_in_browser(std::string_view text);

}  // namespace vhb::url
