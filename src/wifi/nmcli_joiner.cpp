/*
 * Joins a Wi-Fi network by running nmcli up to three times from a worker thread. join checks the
 * credentials and queues join_now, which finds the login name and a private directory before it
 * changes anything, then adds a connection under a fresh UUID. bring_up writes the passphrase
 * file, starts the connection with it and removes the file; if that fails, the connection is
 * deleted by the same UUID. Failures travel back as text for the caller, with tool_run_outcome
 * turning the end of a run into that text.
 */
#include "wifi/nmcli_joiner.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "platform/last_error.hpp"
#include "platform/unique_fd.hpp"
#include "rt/worker_pool.hpp"
#include "wifi/wifi_commands.hpp"
#include "wifi/wifi_credentials.hpp"

namespace vhb::wifi {

namespace {

using PathResult = boost::system::result<std::filesystem::path, std::string>;

// The tag picks the failure side; a path can be built from a string too, so the bare text would
// not say which is meant.
PathResult path_error(std::string text) { return PathResult(boost::system::in_place_error, std::move(text)); }

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits for each byte, 0x0a giving "0a", so 16 bytes make the 32 characters that new_uuid
  // cuts up by position.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A random (version 4) UUID in its usual text form.
std::string new_uuid() {
  auto b = crypto::random_array<16>();
  // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10, the
  // variant: 0xAB turns into 0x4B, and 0xFF into 0xBF. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hex_of(b);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

boost::system::result<std::string, std::string> login_name() {
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry gives rc 0 and a null found, so both are tested. The name points into
  // buffer and is copied into the result before buffer goes away.
  const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
    return boost::system::result<std::string, std::string>(boost::system::in_place_error,
                                                           "cannot tell the login name of this user");
  }
  return boost::system::result<std::string, std::string>(boost::system::in_place_value, found->pw_name);
}

// A directory (not a link) of this user that group and others cannot enter.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a fitting directory fails. Mode 0700 passes; 0750
  // leaves 050 under the mask and fails.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, hence the loop; a return of 0 counts as failure, or
    // the loop might never end.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes the passphrase file when the run that needed it is over, whatever
// the run gave.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    // The overload with an error code reports a failed removal without throwing, which would end
    // the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

class NmcliJoiner final : public platform::WifiJoiner {
 public:
  explicit NmcliJoiner(NmcliJoinerOptions options) : options_(std::move(options)), pool_(1), lane_(pool_.lane()) {}
  ~NmcliJoiner() override { pool_.join(); }

  rt::Task<platform::WifiJoinResult> join(platform::WifiCredentials credentials) override {
    // Bad credentials are answered here, before a job is queued or a program run.
    auto checked = check_wifi_credentials(credentials);
    if (!checked) co_return platform::WifiJoinResult(boost::system::in_place_error, checked.error());
    // One lane, one thread: joins run in turn, never sharing a connection
    // being made or a passphrase file.
    auto running = rt::run_blocking(
        lane_, [options = options_, credentials = std::move(credentials)] { return join_now(options, credentials); });
    auto ran = co_await std::move(running);
    if (!ran) co_return platform::WifiJoinResult(boost::system::in_place_error, "the Wi-Fi join was cancelled");
    co_return std::move(*ran);
  }

 private:
  static platform::WifiJoinResult run_nmcli(const NmcliJoinerOptions& options, std::vector<std::string> arguments) {
    const platform::ProcessCommand command{options.program, std::move(arguments), options.time_limit,
                                           platform::kDefaultProcessOutputCap, nullptr};
    const auto ran = platform::run_process(command);
    // No such program: the system cannot join networks this way at all,
    // which the user is told rather than the bare system text.
    if (!ran && ran.error() == std::errc::no_such_file_or_directory) {
      return platform::WifiJoinResult(boost::system::in_place_error, std::string(kNoNmcliText));
    }
    return tool_run_outcome("nmcli", ran);
  }

  static platform::WifiJoinResult join_now(const NmcliJoinerOptions& options,
                                           const platform::WifiCredentials& credentials) {
    using R = platform::WifiJoinResult;
    auto login = login_name();
    if (!login) return R(boost::system::in_place_error, login.error());
    // Settled before the add, so that a missing directory does not leave a connection to clean up.
    auto dir = secret_file_dir(options.runtime_dir, options.fallback_parent);
    if (!dir) return R(boost::system::in_place_error, dir.error());
    // Chosen here rather than read from nmcli's output, so the up and delete runs name exactly the
    // connection this call added, even if another has the same network name.
    const std::string uuid = new_uuid();
    auto added = run_nmcli(options, nmcli_add_args(credentials, uuid, *login));
    if (!added) return added;
    auto joined = bring_up(options, *dir, credentials, uuid);
    // A connection that did not come up is taken away again: every failed
    // try would otherwise leave one more profile of that name behind.
    if (!joined) (void)run_nmcli(options, nmcli_delete_args(uuid));
    return joined;
  }

  static platform::WifiJoinResult bring_up(const NmcliJoinerOptions& options, const std::filesystem::path& dir,
                                           const platform::WifiCredentials& credentials, const std::string& uuid) {
    auto file = create_secret_file(dir, nmcli_passwd_line(credentials.password));
    if (!file) return platform::WifiJoinResult(boost::system::in_place_error, file.error());
    // Has to be a named local: it lives until run_nmcli has returned, so the file is there for the
    // whole run.
    const RemoveOnExit remove{*file};
    return run_nmcli(options, nmcli_up_args(uuid, file->string()));
  }

  NmcliJoinerOptions options_;
  // Declared before lane_, which is made from it and is destroyed first.
  rt::WorkerPool pool_;
  rt::SerialLane lane_;
};

}  // namespace

NmcliJoinerOptions NmcliJoinerOptions::from_environment() {
  NmcliJoinerOptions options;
  // An empty variable counts as unset. Whether the directory is private is checked later, in
  // secret_file_dir.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    options.runtime_dir = std::filesystem::path(runtime);
  }
  return options;
}

std::shared_ptr<platform::WifiJoiner> make_nmcli_joiner(NmcliJoinerOptions options) {
  return std::make_shared<NmcliJoiner>(std::move(options));
}

platform::WifiJoinResult tool_run_outcome(std::string_view name,
                                          const boost::system::result<platform::ProcessResult, std::error_code>& ran) {
  using R = platform::WifiJoinResult;
  if (!ran) return R(boost::system::in_place_error, fmt::format("{}: {}", name, ran.error().message()));
  if (ran->succeeded()) return R();
  // Comes before the output is looked at, so a run cut short reports the timeout and not the part
  // it had printed.
  if (ran->ending == platform::ProcessResult::Ending::timed_out) {
    return R(boost::system::in_place_error, fmt::format("{} did not answer in time", name));
  }
  std::string said = ran->out;
  // Keeps the two streams on separate lines: "a" and "b" become "a", a newline, "b".
  if (!said.empty() && !ran->err.empty() && said.back() != '\n') said += '\n';
  said += ran->err;
  const std::string_view text = codec::trim_white_space(said);
  if (!text.empty()) return R(boost::system::in_place_error, std::string(text));
  // Nothing said: the status is all there is to tell.
  if (ran->ending == platform::ProcessResult::Ending::exited) {
    return R(boost::system::in_place_error, fmt::format("{} failed with exit status {}", name, ran->exit_code));
  }
  return R(boost::system::in_place_error, fmt::format("{} ended by signal {}", name, ran->signal));
}

PathResult create_secret_file(const std::filesystem::path& dir, std::string_view content) {
  const auto path = dir / ("vhb-wifi-" + hex_of(crypto::random_array<16>()));
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open())
    return path_error(fmt::format("cannot create the passphrase file: {}", platform::last_error().message()));
  // The umask may only have narrowed 0600; make it exactly that.
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), content)) {
    // Read before the removal, which could overwrite the system's last error.
    const auto error = platform::last_error();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return path_error(fmt::format("cannot write the passphrase file: {}", error.message()));
  }
  return PathResult(boost::system::in_place_value, path);
}

PathResult secret_file_dir(const std::optional<std::filesystem::path>& runtime_dir,
                           const std::filesystem::path& fallback_parent) {
  if (runtime_dir && is_private_dir(*runtime_dir)) return PathResult(boost::system::in_place_value, *runtime_dir);
  std::error_code error;
  const auto parent = fallback_parent.empty() ? std::filesystem::temp_directory_path(error) : fallback_parent;
  if (error) return path_error(fmt::format("no folder for the passphrase file: {}", error.message()));
  const auto dir = parent / fmt::format("vhb-{}", ::geteuid());
  // A directory left by an earlier join is the usual case, so EEXIST goes on to the check below,
  // which decides whether it can be used. For user 1000 the name is vhb-1000.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return path_error(fmt::format("cannot create {}: {}", dir.string(), platform::last_error().message()));
  }
  // Someone else may have made it first, or put a link there.
  if (!is_private_dir(dir)) return path_error(fmt::format("{} is not a private folder of this user", dir.string()));
  return PathResult(boost::system::in_place_value, dir);
}

}  // namespace vhb::wifi
