#pragma once
// The application identifier: the one name the desktop knows the program by.
// It is the D-Bus name of the window's application, the window's class, the
// name of the installed desktop entry, its icons and metainfo, the autostart
// file, the tray item's Id, the notifications' desktop entry and the phone
// app's store listing. The top-level CMakeLists.txt reads it from the line
// below for the files it installs, so it stays a plain literal.
#include <string_view>

namespace vhb::rt {

inline constexpr std::string_view kAppIdentifier = "com.marrowfieldlabs.vantler";

}  // namespace vhb::rt
