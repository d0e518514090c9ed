#pragma once
// Joining a Wi-Fi network on Linux with nmcli: the network is added as a
// connection of the current user alone, then brought up with the passphrase
// read from a private file that exists only for that run. The passphrase is
// never on a command line.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_runner.hpp"
#include "platform/wifi_joiner.hpp"

namespace vhb::wifi {

inline constexpr std::chrono::milliseconds kWifiToolTimeLimit{45'000};
// What a join answers when the system has no nmcli to join with.
inline constexpr std::string_view kNoNmcliText =
    "Wi-Fi joining is not available on this device: nmcli is not installed";

struct NmcliJoinerOptions {
  std::string program = "nmcli";                              // looked up in PATH without a slash
  std::chrono::milliseconds time_limit = kWifiToolTimeLimit;  // for each run
  // Where the passphrase file goes: $XDG_RUNTIME_DIR when it is a private
  // directory of this user, else a private directory of this user under
  // `fallback_parent` (the system's temporary folder when empty).
  std::optional<std::filesystem::path> runtime_dir;
  std::filesystem::path fallback_parent;

  // The options of the running program: nmcli from PATH, $XDG_RUNTIME_DIR.
  static NmcliJoinerOptions from_environment();
};

// Runs joins one at a time on a thread of its own.
std::shared_ptr<platform::WifiJoiner> make_nmcli_joiner(NmcliJoinerOptions options);

// What a run of a system tool named `name` comes to: success on exit status 0;
// else its output, trimmed; "<name> did not answer in time" past its limit;
// "<name>: " and the system's text when it cannot be started.
platform::WifiJoinResult tool_run_outcome(std::string_view name,
                                          const boost::system::result<platform::ProcessResult, std::error_code>& ran);

// A new file holding `content`, created where no one else can have made or
// linked it: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, a random name in `dir`.
boost::system::result<std::filesystem::path, std::string> create_secret_file(const std::filesystem::path& dir,
                                                                             std::string_view content);

// The directory for secret files: `runtime_dir` when it is a directory of
// this user that no one else may enter, else `fallback_parent`/vhb-<uid>,
// created 0700 and checked (with lstat: no link) the same way.
boost::system::result<std::filesystem::path, std::string> secret_file_dir(
    const std::optional<std::filesystem::path>& runtime_dir, const std::filesystem::path& fallback_parent);

}  // namespace vhb::wifi
