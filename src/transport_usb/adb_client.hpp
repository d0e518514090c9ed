#pragma once
// adb as this system uses it: where it is, the command lines it runs (each
// bounded by 15 s, the first preceded by "start-server"), what their output
// means, and the one long-running "track-devices".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "transport_usb/adb_devices.hpp"
#include "transport_usb/adb_error.hpp"
#include "transport_usb/adb_exec.hpp"

namespace vhb::transport_usb {

// The configured path (found or none, nothing else searched); then VHB_ADB
// (set and not empty: found or none); then ANDROID_HOME and ANDROID_SDK_ROOT
// with platform-tools/adb; then PATH's directories; then
// ~/Android/Sdk/platform-tools/adb. Found: exists (links followed) and is
// not a directory.
std::optional<std::filesystem::path> locate_adb(const std::optional<std::filesystem::path>& configured);

// The port "adb forward tcp:0" printed: after trimming and one optional "+",
// decimal digits only with a value from 1 to 65535 (leading zeros allowed).
std::optional<std::uint16_t> parse_forward_port(std::string_view output);

// A port the system calls free on 127.0.0.1 now; nothing keeps it reserved.
boost::system::result<std::uint16_t, std::error_code> pick_free_local_port();

// One adb executable and how its children are started. The first command
// through a client runs "start-server" before itself; the node has one
// client, so that is once per node.
class AdbClient {
 public:
  // `limit` bounds every command and "start-server" (tests shorten it).
  AdbClient(std::filesystem::path adb, std::shared_ptr<AdbExec> exec, rt::Duration limit = kAdbCommandTimeout)
      : adb_(std::move(adb)), exec_(std::move(exec)), limit_(limit) {}

  const std::filesystem::path& adb_path() const { return adb_; }
  AdbExec& exec() const { return *exec_; }

  // "start-server" under the 15 s limit; every outcome is ignored, except
  // that a server it had to start is remembered, for stop_started_server.
  rt::Task<void> start_server() const;
  // "kill-server" when one of this client's "start-server" runs started the
  // server (none was running before): a server of the user's or of another
  // program is left alone. Once; every outcome is ignored.
  rt::Task<void> stop_started_server() const;
  // adb's standard output, or why it failed; "-s" and the serial first when given.
  rt::Task<AdbResult<std::string>> run_command(std::optional<std::string> serial, std::vector<std::string> args);
  // "devices" "-l", parsed.
  rt::Task<AdbResult<std::vector<AdbDevice>>> list_devices();

 private:
  std::filesystem::path adb_;
  std::shared_ptr<AdbExec> exec_;
  rt::Duration limit_;
  std::atomic<bool> server_started_{false};
  mutable std::atomic<bool> started_daemon_{false};
};

// Whether a "start-server" run's output says it started the server, which
// adb reports only when none was running.
bool adb_started_daemon(const platform::ProcessResult& result);

// The success rule: exit 0 and standard error, after leading white space,
// not beginning with "error:".
bool adb_run_succeeded(const platform::ProcessResult& result);
// What a finished run gives: standard output, or the classified failure.
AdbResult<std::string> adb_command_outcome(const std::optional<std::string>& serial, std::string_view command,
                                           const AdbRunResult& ran);

}  // namespace vhb::transport_usb
