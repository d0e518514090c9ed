#pragma once
// The updater as this shell sets it up (its rows: add_update_commands).
#include "updater/updater.hpp"

namespace vhb::shell {

// The updater's hooks into this shell: "update-status" to the page, the main
// window's visibility, the system's languages and the product's notices.
// Stopping the back end is the set-up's to add.
updater::UpdaterHooks desktop_updater_hooks();

}  // namespace vhb::shell
