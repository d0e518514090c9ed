#include "platform/detached_process.hpp"
#include "platform/folder_opener.hpp"

namespace vhb::platform {

FolderOpenResult SpawnFolderOpener::open_folder(const std::filesystem::path& folder) {
  return start_detached(program_, {folder.string()});
}

FolderOpenResult SpawnFolderOpener::open_file(const std::filesystem::path& file) {
  return start_detached(program_, {file.string()});
}

FolderOpenResult SpawnFolderOpener::reveal(const std::filesystem::path& item) {
  return start_detached(program_, {item.has_parent_path() ? item.parent_path().string() : item.string()});
}

}  // namespace vhb::platform
