#pragma once
// The program's mark as the window and the tray show it: 32 x 32 pixels of
// 8-bit RGBA, row by row (4,096 bytes), made from icon.svg at build time.
#include <string_view>

namespace vhb::assets {

std::string_view window_icon_rgba();

}  // namespace vhb::assets
