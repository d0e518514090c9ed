#include "platform/detached_process.hpp"
#include "platform/folder_opener.hpp"

namespace vhb::platform {

FolderOpenResult SpawnFolderOpener::open_folder(const std::filesystem::path& folder) {
  return start_detached(program_, {folder.string()});
}

}  // namespace vhb::platform
