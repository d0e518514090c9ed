#pragma once
// The command rows of the updater.
#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

#include "shell_core/command_args.hpp"
#include "updater/updater.hpp"

namespace vhb::shell {

// The updater's hooks into this shell: "update-status" to the page, the main
// window's visibility, the system's languages and the product's notices.
// Stopping the back end is the set-up's to add.
updater::UpdaterHooks desktop_updater_hooks();

// Answers `name` when it is one of update_status, update_check,
// update_install and update_set_auto (false otherwise, `done`
// untouched). update_install answers only when the installation fails.
bool update_command(const std::shared_ptr<updater::Updater>& updater, std::string_view name,
                    const nlohmann::json& args, std::function<void(CommandReply)>& done);

}  // namespace vhb::shell
