#pragma once
// Text placed inside a PowerShell single-quoted string ('...'): the print
// back end's PrintTo script and the desktop's Send To shortcut script.
#include <string>
#include <string_view>

namespace vhb::platform {

// Every single quote doubled, including the typographic ones PowerShell
// also takes as quotes (U+2018 to U+201B), so that no name can end the
// string early.
std::string quote_for_powershell(std::string_view text);

}  // namespace vhb::platform
