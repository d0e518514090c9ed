#pragma once
// A stand-in page for the window until the web UI's own table replaces it:
// it shows the back end's state and checks that the page's limits hold.
#include <string>

#include "shell/window.hpp"

namespace vhb::shell {

inline constexpr const char* kWindowCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'";

AssetSource fixture_assets();

}  // namespace vhb::shell
