#pragma once
// Showing and opening files from the shell: the received files of the
// transfer history (the history page and the notifications' buttons) and the
// folders the program fills or watches (reveal_path). Nothing outside them
// is ever handed to the file manager, and only files of the safe types are
// opened in their program.
#include <boost/system/result.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/ipc_entry.hpp"
#include "platform/folder_opener.hpp"
#include "rt/task.hpp"

namespace vhb::productivity {

using ActionResult = boost::system::result<void, std::string>;
using VerifiedPath = boost::system::result<std::filesystem::path, std::string>;

inline constexpr std::string_view kFileGone = "this file no longer exists";
inline constexpr std::string_view kNotFromHistory = "only files from the transfer history can be opened here";
inline constexpr std::string_view kNotShowable = "only received, backed-up, shared or synced files can be shown";
// open_received_path's answer for a file that must not be started.
inline constexpr std::string_view kRunnable = "runnable";

// The canonical path when it exists and the back end's transfer history
// holds it; else "this file no longer exists", "only files from the transfer
// history can be opened here" or the back end's error.
rt::Task<VerifiedPath> verify_received_path(agent::Backend backend, std::string path);

// A verified folder opens, a verified file of a safe type opens in its
// program; any other file fails with "runnable" and nothing starts.
rt::Task<ActionResult> open_received_path(agent::Backend backend, std::string path,
                                          std::shared_ptr<platform::FolderOpener> files);
// A verified path shown selected in its folder.
rt::Task<ActionResult> reveal_received_path(agent::Backend backend, std::string path,
                                            std::shared_ptr<platform::FolderOpener> files);

// reveal_path: a path inside the photo-backup folder, the node's download
// folder, a shared folder or a sync folder (canonical forms, whole
// components) is shown: a file selected in its folder, a folder opened.
rt::Task<ActionResult> reveal_path(agent::Backend backend, std::string path, std::filesystem::path backup_dir,
                                   std::shared_ptr<platform::FolderOpener> files);

}  // namespace vhb::productivity
