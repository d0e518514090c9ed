/*
 * Finds an adb executable, runs command lines with it and turns each finished run into output text
 * or an AdbError. A command enters at run_command, which lets start_server go first when it is the
 * client's first, awaits the child under the client's limit and hands the result to
 * adb_command_outcome. Two atomic flags carry state between calls: one lets a single command
 * trigger "start-server", the other records that a daemon was launched, which stop_started_server
 * consumes. The port helpers are independent of the client.
 */
#include "transport_usb/adb_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "codec/text.hpp"
#include "platform/close_on_exec.hpp"
#include "rt/deadline.hpp"
#include "transport_usb/adb_text.hpp"

namespace vhb::transport_usb {

namespace {

constexpr std::string_view kAdbName = "adb";

// The error_code overload makes a path that cannot be examined count as not found instead of
// throwing.
bool adb_found(const std::filesystem::path& candidate) {
  std::error_code ec;
  const auto status = std::filesystem::status(candidate, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// A variable set to nothing counts as unset, so the search moves on.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

// A miss on the configured path or the named variable ends the search; a miss in the later places
// falls through to the next.
std::optional<std::filesystem::path> locate_adb(const std::optional<std::filesystem::path>& configured) {
  if (configured) return adb_found(*configured) ? configured : std::nullopt;
  if (auto named = env_value(kAdbVariable)) {
    const std::filesystem::path p(*named);
    return adb_found(p) ? std::optional(p) : std::nullopt;
  }
  for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (auto root = env_value(sdk)) {
      auto p = std::filesystem::path(*root) / "platform-tools" / kAdbName;
      if (adb_found(p)) return p;
    }
  }
  if (auto path = env_value("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const auto colon = rest.find(':');
      // Without a further colon the count is npos, so the last entry is taken whole. "/a::/b"
      // yields "/a", an empty piece that is skipped, and "/b".
      const auto dir = rest.substr(0, colon);
      if (!dir.empty()) {
        auto p = std::filesystem::path(dir) / kAdbName;
        if (adb_found(p)) return p;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto home = env_value("HOME")) {
    auto p = std::filesystem::path(*home) / "Android" / "Sdk" / "platform-tools" / kAdbName;
    if (adb_found(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_forward_port(std::string_view output) {
  std::string_view t = trim_end_white_space(trim_start_white_space(output));
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at most 65535 before the next multiplication, so it
    // cannot wrap however long the input. "70000" fails on its fifth digit; "00080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

boost::system::result<std::uint16_t, std::error_code> pick_free_local_port() {
  const int fd = platform::open_close_on_exec_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return std::error_code(errno, std::system_category());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then overwrites addr with the port it picked.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  std::error_code ec;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno must be saved before close, which may change it.
    ec = std::error_code(errno, std::system_category());
  }
  ::close(fd);
  if (ec) return ec;
  return ntohs(addr.sin_port);
}

bool adb_run_succeeded(const platform::ProcessResult& result) {
  if (!result.succeeded()) return false;
  return !trim_start_white_space(codec::utf8_lossy(result.err)).starts_with("error:");
}

AdbResult<std::string> adb_command_outcome(const std::optional<std::string>& serial, std::string_view command,
                                           const AdbRunResult& ran) {
  if (!ran) {
    if (ran.error() == std::errc::no_such_file_or_directory) return AdbError::not_found();
    if (ran.error() == std::errc::operation_canceled) return AdbError::timeout("command");
    return AdbError::spawn(ran.error().message());
  }
  using Ending = platform::ProcessResult::Ending;
  // Checked before the output is read, so partial text from a child that was cut short is never
  // returned as success.
  if (ran->ending == Ending::timed_out || ran->ending == Ending::stopped) return AdbError::timeout("command");
  std::string out = codec::utf8_lossy(ran->out);
  if (adb_run_succeeded(*ran)) return out;
  const std::string err = codec::utf8_lossy(ran->err);
  // Failures are classified by standard error unless it is blank: with "\n" there and "failed" on
  // standard output, "failed" is used.
  const bool err_says = !trim_end_white_space(trim_start_white_space(err)).empty();
  return classify_adb_failure(serial, command, err_says ? err : out);
}

bool adb_started_daemon(const platform::ProcessResult& result) {
  constexpr std::string_view kStarted = "daemon started successfully";
  return codec::utf8_lossy(result.err).find(kStarted) != std::string::npos ||
         codec::utf8_lossy(result.out).find(kStarted) != std::string::npos;
}

rt::Task<void> AdbClient::start_server() const {
  auto running = exec_->run(adb_, {"start-server"}, limit_);
  auto ran = co_await rt::with_deadline(rt::never_cancelled(), limit_, std::move(running));
  // The outer check is the deadline, the inner one the run itself. The flag is only ever set here,
  // so a later run that finds the server up does not erase it.
  if (ran && *ran && adb_started_daemon(**ran)) started_daemon_ = true;
}

rt::Task<void> AdbClient::stop_started_server() const {
  // Clearing the flag before the kill means concurrent callers cannot both send it, and a failed
  // kill is not retried.
  if (!started_daemon_.exchange(false)) co_return;
  auto running = exec_->run(adb_, {"kill-server"}, limit_);
  (void)co_await rt::with_deadline(rt::never_cancelled(), limit_, std::move(running));
}

rt::Task<AdbResult<std::string>> AdbClient::run_command(std::optional<std::string> serial,
                                                        std::vector<std::string> args) {
  // The exchange shows false to one caller only, and a failed start is not repeated by later
  // commands.
  if (!server_started_.exchange(true)) co_await start_server();
  std::vector<std::string> full;
  if (serial) {
    full.push_back("-s");
    full.push_back(*serial);
  }
  full.insert(full.end(), args.begin(), args.end());
  std::string command;
  // This joined text, such as "-s X devices", only describes the command for failure
  // classification; the child receives the separate arguments in full.
  for (const auto& a : full) command += (command.empty() ? "" : " ") + a;
  auto running = exec_->run(adb_, full, limit_);
  auto ran = co_await rt::with_deadline(rt::never_cancelled(), limit_, std::move(running));
  if (!ran) co_return AdbError::timeout("command");
  co_return adb_command_outcome(serial, command, *ran);
}

rt::Task<AdbResult<std::vector<AdbDevice>>> AdbClient::list_devices() {
  auto listing = run_command(std::nullopt, {"devices", "-l"});
  auto listed = co_await std::move(listing);
  if (!listed) co_return listed.error();
  co_return parse_device_list(*listed);
}

}  // namespace vhb::transport_usb
