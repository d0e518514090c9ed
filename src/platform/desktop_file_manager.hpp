#pragma once
// The desktop's file manager: folders and files open through xdg-open; an
// item is shown selected through org.freedesktop.FileManager1.ShowItems on
// the session bus, or, when no file manager answers there, its folder opens.
// Blocking (a reveal waits for the bus's answer): call it on a worker pool.
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/folder_opener.hpp"

namespace vhb::platform {

inline constexpr std::chrono::milliseconds kShowItemsTimeout{5000};

// True when a file manager on the session bus took the item.
bool show_item_on_session_bus(const std::filesystem::path& item);

class DesktopFileManager final : public FolderOpener {
 public:
  explicit DesktopFileManager(std::string program = "xdg-open") : spawn_(std::move(program)) {}
  FolderOpenResult open_folder(const std::filesystem::path& folder) override { return spawn_.open_folder(folder); }
  FolderOpenResult open_file(const std::filesystem::path& file) override { return spawn_.open_file(file); }
  FolderOpenResult reveal(const std::filesystem::path& item) override;

 private:
  SpawnFolderOpener spawn_;
};

}  // namespace vhb::platform
