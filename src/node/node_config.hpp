#pragma once
// Everything the node needs to know before it starts, in one record that the
// host fills and hands to start-up with the platform services; the settings
// read from the environment; where partial transfers wait; and the
// organisation policy in force at start.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/device_type.hpp"
#include "policy/policy.hpp"
#include "rendezvous/ice_servers.hpp"
#include "transport/peer_endpoint.hpp"
#include "transport_usb/usb_config.hpp"

namespace vhb::node {

inline constexpr std::uint16_t kDefaultBeaconPort = 47820;
inline constexpr std::uint16_t kDefaultQuicPort = 47821;
inline constexpr std::uint16_t kDefaultTcpPort = 47822;
inline constexpr std::uint64_t kDefaultMaxTransferBytes = 1'099'511'627'776;  // 1 TiB

// The rendezvous service used when VHB_RENDEZVOUS is not set.
inline constexpr std::string_view kBuiltInRendezvousUrl = "https://rendezvous.vhb.invalid";
// The browser share-link site used when VHB_SITE is not set.
inline constexpr std::string_view kBuiltInShareSite = "https://share.vhb.invalid";

inline constexpr const char* kRendezvousVariable = "VHB_RENDEZVOUS";
inline constexpr const char* kUsbVariable = "VHB_USB";

// Handed unchanged to the WebRTC transport.
using rendezvous::default_webrtc_config;
using rendezvous::TurnServer;
using rendezvous::WebRtcConfig;

// For the USB transport and USB auto-connect: the transport's own settings.
using UsbSettings = transport_usb::UsbConfig;

struct NodeConfig {
  std::filesystem::path data_dir{};
  // Folders of the program's own besides data_dir (the local API endpoint's):
  // like data_dir, nothing in them can be shared by link.
  std::vector<std::filesystem::path> private_dirs{};
  std::string device_name{};  // name of a newly created identity
  std::filesystem::path download_dir{};
  WebRtcConfig webrtc = default_webrtc_config();
  std::filesystem::path backup_dir{};  // received photo backups
  // When present and not empty, offered to pairing peers instead of the listeners' addresses.
  std::optional<std::vector<transport::PeerEndpoint>> advertised_endpoints{};
  std::optional<std::string> rendezvous_url{};     // none: no WebRTC
  std::optional<UsbSettings> usb = UsbSettings{};  // none: USB transport off
  std::uint64_t max_transfer_bytes = kDefaultMaxTransferBytes;
  // None: no such listener; 0: a port chosen by the system.
  std::optional<std::uint16_t> quic_port = kDefaultQuicPort;
  std::optional<std::uint16_t> tcp_port = kDefaultTcpPort;
  std::optional<std::uint16_t> beacon_port = kDefaultBeaconPort;
  boost::asio::ip::address listen_ip = boost::asio::ip::address_v4::any();
  bool mdns = true;
  bool clipboard_history = false;
  bool rendezvous_listen = true;
  // Start-up shows mirrored notifications on the desktop when the session
  // bus has a notification server; off, they stay in the node's list.
  bool desktop_notifications = false;
  // Start-up injects remote input into the X display when it has XTest.
  bool desktop_input = false;
  // Start-up writes received clipboard items to the X display's clipboard and
  // reads it for sending when the display can be reached.
  bool desktop_clipboard = false;
  identity::DeviceType device_type = identity::DeviceType::Desktop;
};

// VHB_RENDEZVOUS: unset or not UTF-8 gives the built-in address; exactly "off",
// empty or only white space gives none; any other value is used unchanged.
std::optional<std::string> rendezvous_base_url();

// VHB_SITE when it is set and UTF-8, else the built-in share-link site.
std::string share_site();

// VHB_USB trimmed of white space: exactly "0", "no", "off" or "false" turn the
// USB transport off (none); anything else, or nothing, gives the defaults.
std::optional<UsbSettings> usb_transport_setting();

// Where incomplete incoming transfers wait: a hidden sibling of the download
// folder, ".<name>.vhb-partial-state", or data_dir/"partial-transfers" when
// the two folders are one or cannot be resolved. Does not create it.
std::filesystem::path partial_transfers_dir(const NodeConfig& config);

// Received documents wait for the printer in data_dir/"print-spool".
inline constexpr std::string_view kPrintSpoolDirName = "print-spool";

// The policy in force at start and what went wrong reading it.
struct OrganisationPolicy {
  policy::Policy policy;
  std::vector<std::string> problems;  // machine first, then team
};

// The machine-wide file (VHB_POLICY_FILE, else the system's place) merged with
// the enrolled team's policy from data_dir/"team". A file that cannot be
// read or used is replaced by the fail-closed policy and noted as a problem
// ("machine policy: ..." or "team policy: ..."). Never fails.
OrganisationPolicy load_organisation_policy(const std::filesystem::path& data_dir);

// Eleven capabilities off (file_transfer, clipboard, url, continue, my_drop and
// print stay), LAN only, audit required, nothing else restricted.
policy::Policy fail_closed_policy();

// A received file name against the extension rules, as received and, when the
// transfer's sanitiser accepts it, as sanitised; the first refusal.
std::optional<std::string> check_file_name_policy(const policy::Policy& policy, std::string_view name);

// ---- the host's defaults on this system ------------------------------------

// COMPUTERNAME, else HOSTNAME (either counts when set and UTF-8, even empty),
// else the system's host name, else "My PC".
std::string default_device_name();

// An XDG user folder (XDG_DOWNLOAD_DIR, XDG_PICTURES_DIR, ...) as
// user-dirs.dirs in XDG_CONFIG_HOME (else ~/.config) names it; none when it
// is not listed, not absolute or the home folder itself.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);

// The user's Downloads and Pictures folders: the XDG entry, else ~/Downloads
// and ~/Pictures; none without either.
std::optional<std::filesystem::path> user_downloads_dir();
std::optional<std::filesystem::path> user_pictures_dir();

// Downloads/"Vantler", or data_dir/"Received" without a Downloads folder.
std::filesystem::path default_download_dir(const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& downloads);
// Pictures/"Vantler Backup" when Pictures is an existing folder and not a
// link, else download_dir/"Photo Backup".
std::filesystem::path default_backup_dir(const std::optional<std::filesystem::path>& pictures,
                                         const std::filesystem::path& download_dir);

// The record both desktop modes start their node with: VHB_HOME or the
// data directory, default_device_name, `downloads`/"Vantler" (without one,
// data_dir/"Received"), Pictures/"Vantler Backup" or the download folder's
// "Photo Backup", the WebRTC defaults, VHB_RENDEZVOUS and VHB_USB, ports
// 47821, 47822 and 47820, mDNS on, the desktop providers asked for, and the
// node's own defaults for the rest.
NodeConfig desktop_node_config(const std::optional<std::filesystem::path>& downloads);

// desktop_node_config with the user's Downloads folder.
NodeConfig default_node_config();

}  // namespace vhb::node
