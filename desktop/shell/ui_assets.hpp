#pragma once
// The window's page from the program's embedded UI table.
#include "shell/window.hpp"

namespace vhb::shell {

// Unpacks each file on its first request and keeps it for the process's
// life; a path not in the table gets the fallbacks of the table.
AssetSource embedded_ui_assets();

}  // namespace vhb::shell
