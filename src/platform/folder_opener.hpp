#pragma once
// Showing things to the user in the system's file manager and programs: a
// folder opened, a file opened in its associated program, an item shown
// selected in its folder. The programs are started and left to run; they
// are reaped when they end, never waited for.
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
  // Opens the file in the program the desktop associates with its type;
  // "no program here opens this file (...)" when there is none. May block
  // for a few seconds while the opener is watched: never on the network thread.
  virtual FolderOpenResult open_file(const std::filesystem::path& file) = 0;
  // Shows the item selected in its folder.
  virtual FolderOpenResult reveal(const std::filesystem::path& item) = 0;
};

// Starts `program` (looked up in PATH, no shell) with the folder or file as
// its only argument: "xdg-open" on Linux. It cannot select an item, so
// reveal opens the item's folder.
class SpawnFolderOpener final : public FolderOpener {
 public:
  explicit SpawnFolderOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  FolderOpenResult open_folder(const std::filesystem::path& folder) override;
  FolderOpenResult open_file(const std::filesystem::path& file) override;
  FolderOpenResult reveal(const std::filesystem::path& item) override;

 private:
  std::string program_;
};

// For tests: keeps what it was asked to do, and fails with `failure` when one is set.
class RecordingFolderOpener final : public FolderOpener {
 public:
  FolderOpenResult open_folder(const std::filesystem::path& folder) override;
  FolderOpenResult open_file(const std::filesystem::path& file) override;
  FolderOpenResult reveal(const std::filesystem::path& item) override;
  // The folders opened.
  std::vector<std::filesystem::path> opened() const;
  // Everything, in order: "folder <path>", "file <path>" or "reveal <path>".
  std::vector<std::string> actions() const;
  void fail_with(std::string text);

 private:
  FolderOpenResult record(std::string action, const std::filesystem::path& path);

  // Folder openers are called on worker-pool threads (the agent's
  // open_path), and this one is read by the test on its own.
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
  std::vector<std::string> actions_;
  std::string failure_;
};

// The Windows rule for a canonical path in its long form ("\\?\C:\..."):
// the prefix goes when the rest means the same without it (a drive-letter
// path of no component that Windows treats specially and short enough for
// the old limit); any other text comes back unchanged.
std::string without_verbatim_prefix(const std::string& path);

}  // namespace vhb::platform
