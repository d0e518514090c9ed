/*
 * Gathers a node's start-up settings from the environment, the XDG folder list and the system, and
 * separately loads the policy in force. Readers return no value when a source is missing or
 * unusable, and their callers then choose a fallback, so nothing here reports an error except the
 * policy load, which collects its problems as text. desktop_node_config joins the pieces in a
 * fixed order: the data folder first, then the download folder that may lie inside it, then the
 * backup folder that may lie inside the download folder.
 */
#include "node/node_config.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <utility>

#include "codec/text.hpp"
#include "platform/data_dir.hpp"
#include "platform/file_contents.hpp"
#include "platform/xdg_dirs.hpp"
#include "policy/policy_file.hpp"
#include "policy/team_files.hpp"
#include "transfer/file_name.hpp"

namespace vhb::node {

namespace fs = std::filesystem;

namespace {

// A variable counts only when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An empty value passes this test and counts as set; callers that treat it differently must
  // check for it themselves.
  if (value == nullptr || !codec::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

using platform::home_dir;

std::optional<std::string> system_host_name() {
  std::array<char, 256> buffer{};
  // One byte less than the buffer is offered, so the zero-filled last byte still ends a name that
  // was cut short.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  std::string name(buffer.data());
  if (name.empty() || !codec::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The value of one user-dirs.dirs line: a double-quoted text with backslash
// escapes, or the bare rest of the line.
std::string unquote(std::string_view value) {
  value = codec::trim_white_space(value);
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '"') break;
    // Skipping the backslash takes the next character literally, so an escaped quote doesn't end
    // the text: "a\"b" # x gives a"b, and what follows the closing quote is ignored. A backslash
    // in last place has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

// Lets two spellings of one folder compare equal: /home/a// becomes /home/a, while a lone / stays.
std::string trimmed_of_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string share_site() { return env_text("VHB_SITE").value_or(std::string(kBuiltInShareSite)); }

std::optional<std::string> rendezvous_base_url() {
  auto value = env_text(kRendezvousVariable);
  if (!value) return std::string(kBuiltInRendezvousUrl);
  if (*value == "off" || codec::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

std::optional<UsbSettings> usb_transport_setting() {
  if (auto value = env_text(kUsbVariable)) {
    const std::string_view word = codec::trim_white_space(*value);
    // The match is case-sensitive: OFF leaves USB on.
    if (word == "0" || word == "no" || word == "off" || word == "false") return std::nullopt;
  }
  return UsbSettings{};
}

fs::path partial_transfers_dir(const NodeConfig& config) {
  const fs::path fallback = config.data_dir / "partial-transfers";
  std::error_code ec;
  // canonical fails on a path that doesn't exist, so the download folder must have been created
  // before this call for its sibling to be chosen. It also resolves links, which lets the
  // comparison with the data folder see through them.
  const fs::path download = fs::canonical(config.download_dir, ec);
  if (ec) return fallback;
  const fs::path data = fs::canonical(config.data_dir, ec);
  if (ec || download == data) return fallback;
  // The root folder is its own parent and can have no sibling.
  if (!download.has_parent_path() || !download.has_filename() || download.parent_path() == download) {
    return fallback;
  }
  // For example, /home/a/Downloads/Vantler gives /home/a/Downloads/.Vantler.vhb-partial-state.
  return download.parent_path() / ("." + download.filename().string() + ".vhb-partial-state");
}

policy::Policy fail_closed_policy() {
  using protocol::Capability;
  policy::Policy p;
  // The list names what is switched off, so a capability added to the enum later stays on under
  // this policy until it is listed here.
  p.disabled_capabilities = {Capability::Notification, Capability::RemoteInput, Capability::Camera,
                             Capability::FileBrowser,  Capability::CertMove,    Capability::PhotoBackup,
                             Capability::FindDevice,   Capability::FolderSync,  Capability::Search,
                             Capability::Snippets,     Capability::LockScreen};
  p.lan_only = true;
  p.audit_required = true;
  return p;
}

OrganisationPolicy load_organisation_policy(const fs::path& data_dir) {
  OrganisationPolicy out;
  // Machine and team are loaded independently: a failure in one replaces only that half, and the
  // other half's rules still enter the merge.
  policy::Policy machine;
  if (auto read = policy::read_policy_file(policy::machine_policy_file())) {
    machine = std::move(*read);
  } else {
    out.problems.push_back("machine policy: " + read.error().display());
    machine = fail_closed_policy();
  }
  policy::Policy team;
  if (auto loaded = policy::load_team_policy(data_dir / "team")) {
    // A successful load can still hold no policy; the team half then stays at its defaults and no
    // problem is noted.
    if (*loaded) team = std::move(**loaded);
  } else {
    out.problems.push_back("team policy: " + loaded.error().display());
    team = fail_closed_policy();
  }
  out.policy = policy::Policy::merge(std::move(machine), std::move(team));
  return out;
}

std::optional<std::string> check_file_name_policy(const policy::Policy& policy, std::string_view name) {
  if (auto refusal = policy.check_file_name(name)) return refusal;
  // Sanitising can change the name, and with it the extension the rules look at, so both forms are
  // checked. A name the sanitiser rejects isn't refused here: no value only means the policy has
  // no objection.
  auto sanitized = transfer::sanitize_file_name(name);
  if (!sanitized) return std::nullopt;
  return policy.check_file_name(*sanitized);
}

std::string default_device_name() {
  if (auto name = env_text("COMPUTERNAME")) return *name;
  if (auto name = env_text("HOSTNAME")) return *name;
  if (auto name = system_host_name()) return *name;
  return "My PC";
}

std::optional<fs::path> xdg_user_dir(std::string_view key) {
  const auto home = home_dir();
  const auto config_home = platform::xdg_config_home();
  if (!config_home) return std::nullopt;
  // Read whole with a close-on-exec descriptor (an ifstream's is not).
  const auto content = platform::read_file_contents(*config_home / "user-dirs.dirs");
  if (!content) return std::nullopt;

  std::optional<std::string> found;
  std::istringstream file(*content);
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = codec::trim_white_space(line);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t equals = text.find('=');
    // The whole trimmed left side must equal the key, so a longer name that merely starts with it
    // doesn't match.
    if (equals == std::string_view::npos || codec::trim_white_space(text.substr(0, equals)) != key) continue;
    found = unquote(text.substr(equals + 1));  // the last assignment wins, as in a shell
  }
  if (!found || !codec::is_valid_utf8(*found)) return std::nullopt;

  std::string value = *found;
  // Only a leading $HOME, alone or before a slash, is expanded: with home /home/a, substr(5) turns
  // $HOME/Docs into /home/a/Docs. Something like $HOMES/x or ${HOME}/x stays as written and then
  // fails the absolute-path test.
  if (value == "$HOME" || value.starts_with("$HOME/")) {
    if (!home) return std::nullopt;
    value = home->string() + value.substr(5);
  }
  const fs::path dir(value);
  if (!dir.is_absolute()) return std::nullopt;
  // An entry naming the home folder itself means the folder is not set up.
  if (home && trimmed_of_separators(dir.string()) == trimmed_of_separators(home->string())) return std::nullopt;
  return dir;
}

std::optional<fs::path> user_downloads_dir() {
  // The folder isn't checked for existence, here or for Pictures; default_backup_dir makes that
  // check itself.
  if (auto dir = xdg_user_dir("XDG_DOWNLOAD_DIR")) return dir;
  if (auto home = home_dir()) return *home / "Downloads";
  return std::nullopt;
}

std::optional<fs::path> user_pictures_dir() {
  if (auto dir = xdg_user_dir("XDG_PICTURES_DIR")) return dir;
  if (auto home = home_dir()) return *home / "Pictures";
  return std::nullopt;
}

fs::path default_download_dir(const fs::path& data_dir, const std::optional<fs::path>& downloads) {
  return downloads ? *downloads / "Vantler" : data_dir / "Received";
}

fs::path default_backup_dir(const std::optional<fs::path>& pictures, const fs::path& download_dir) {
  if (pictures) {
    std::error_code ec;
    // symlink_status describes the link rather than its target, so a Pictures link to a real
    // folder isn't a directory here and backups go below the download folder.
    const auto status = fs::symlink_status(*pictures, ec);
    if (!ec && fs::is_directory(status)) return *pictures / "Vantler Backup";
  }
  return download_dir / "Photo Backup";
}

NodeConfig desktop_node_config(const std::optional<fs::path>& downloads) {
  NodeConfig config;
  config.data_dir = platform::data_dir();
  config.device_name = default_device_name();
  config.download_dir = default_download_dir(config.data_dir, downloads);
  config.webrtc = default_webrtc_config();
  config.backup_dir = default_backup_dir(user_pictures_dir(), config.download_dir);
  config.rendezvous_url = rendezvous_base_url();
  config.usb = usb_transport_setting();
  config.quic_port = kDefaultQuicPort;
  config.tcp_port = kDefaultTcpPort;
  config.beacon_port = kDefaultBeaconPort;
  config.mdns = true;
  // A plain NodeConfig has these three off, so a host that fills its own record must ask for them
  // too.
  config.desktop_notifications = true;
  config.desktop_input = true;
  config.desktop_clipboard = true;
  return config;
}

NodeConfig default_node_config() { return desktop_node_config(user_downloads_dir()); }

}  // namespace vhb::node
