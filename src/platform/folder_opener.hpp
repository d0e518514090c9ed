#pragma once
// Showing a folder to the user in the system's file manager: the desktop's
// "show in folder" for a received file. The program is started and left to
// run; it is reaped when it ends, never waited for.
#include <boost/system/result.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vhb::platform {

using FolderOpenResult = boost::system::result<void, std::string>;

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // The error is the system's text when the program cannot be started.
  virtual FolderOpenResult open_folder(const std::filesystem::path& folder) = 0;
};

// Starts `program` (looked up in PATH, no shell) with the folder as its only
// argument: "xdg-open" on Linux.
class SpawnFolderOpener final : public FolderOpener {
 public:
  explicit SpawnFolderOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  FolderOpenResult open_folder(const std::filesystem::path& folder) override;

 private:
  std::string program_;
};

// For tests: keeps the folders it was asked to show, and fails with
// `failure` when one is set.
class RecordingFolderOpener final : public FolderOpener {
 public:
  FolderOpenResult open_folder(const std::filesystem::path& folder) override;
  std::vector<std::filesystem::path> opened() const;
  void fail_with(std::string text);

 private:
  // Folder openers are called on worker-pool threads (the agent's
  // open_path), and this one is read by the test on its own.
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
  std::string failure_;
};

// The Windows rule for a canonical path in its long form ("\\?\C:\..."):
// the prefix goes when the rest means the same without it (a drive-letter
// path of no component that Windows treats specially and short enough for
// the old limit); any other text comes back unchanged.
std::string without_verbatim_prefix(const std::string& path);

}  // namespace vhb::platform
