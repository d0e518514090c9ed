/*
 * Hands each path to the opener program as a detached process. Only open_file watches the program
 * for an early failure; the other two report just what start_detached returns.
 */
#include "platform/detached_process.hpp"
#include "platform/folder_opener.hpp"

namespace vhb::platform {

FolderOpenResult SpawnFolderOpener::open_folder(const std::filesystem::path& folder) {
  return start_detached(program_, {folder.string()});
}

FolderOpenResult SpawnFolderOpener::open_file(const std::filesystem::path& file) {
  // A file type nothing here opens makes the opener fail at once: said, not swallowed.
  auto watched = start_detached_watched(program_, {file.string()});
  // A program that never started gives its own text; one that started and then failed means the
  // file could not be opened.
  if (!watched && !watched.error().started)
    return FolderOpenResult(boost::system::in_place_error, watched.error().text);
  if (!watched) {
    return FolderOpenResult(boost::system::in_place_error,
                            "no program here opens this file (" + watched.error().text + ")");
  }
  return {};
}

FolderOpenResult SpawnFolderOpener::reveal(const std::filesystem::path& item) {
  return start_detached(program_, {item.has_parent_path() ? item.parent_path().string() : item.string()});
}

}  // namespace vhb::platform
