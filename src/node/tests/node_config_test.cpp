/*
 * Checks how a node's settings are worked out from environment variables, folders on disk, policy
 * files and built-in defaults. The functions under test take much of their input from the process
 * environment, so tests first install ScopedEnv values, often pointing into a temporary folder,
 * and only then make the call. Where folders matter, the expected paths are built from that same
 * temporary folder. The fixtures rely on their member order, since paths come from the temporary
 * folder and variables from the paths.
 */
#include "node/node_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node {
namespace {

namespace fs = std::filesystem;
using protocol::Capability;

using testing::ScopedEnv;

// Each row sets one of the two variables and leaves the other unset. USB is switched off by a
// short list of lower-case words, compared after trimming blanks, so " off " counts and "OFF" does
// not. The rendezvous value is matched untrimmed: " off" comes back as an address, although a
// value of blanks alone means none.
TEST(EnvironmentSettingsTest, UsbAndRendezvousVariables) {
  struct Case {
    const char* variable;
    // An absent value leaves the variable unset, which differs from setting it to "": for the
    // rendezvous variable, unset gives the built-in address and empty gives none.
    std::optional<std::string> value;
    bool usb_on;                            // for VHB_USB
    std::optional<std::string> rendezvous;  // for VHB_RENDEZVOUS
  };
  const std::string builtin(kBuiltInRendezvousUrl);
  // The "\xff" rows hold a byte that is not valid UTF-8. Such a value acts as if the variable were
  // unset: USB stays on and the rendezvous address is the built-in one.
  const std::vector<Case> cases = {
      {kUsbVariable, std::nullopt, true, {}},
      {kUsbVariable, " off ", false, {}},
      {kUsbVariable, "\toff\n", false, {}},
      {kUsbVariable, "0", false, {}},
      {kUsbVariable, "no", false, {}},
      {kUsbVariable, "false", false, {}},
      {kUsbVariable, "OFF", true, {}},
      {kUsbVariable, "disabled", true, {}},
      {kUsbVariable, "", true, {}},
      {kUsbVariable, "\xff", true, {}},
      {kRendezvousVariable, std::nullopt, true, builtin},
      {kRendezvousVariable, "off", true, std::nullopt},
      {kRendezvousVariable, " off", true, " off"},
      {kRendezvousVariable, "   ", true, std::nullopt},
      {kRendezvousVariable, "", true, std::nullopt},
      {kRendezvousVariable, "https://r.example/base/", true, "https://r.example/base/"},
      {kRendezvousVariable, "\xff", true, builtin},
  };
  for (const auto& c : cases) {
    // Both variables are cleared before the row's own value is installed. The order matters,
    // because one of the two has the same name as c.variable and clearing it later would wipe out
    // the row's value.
    ScopedEnv usb(kUsbVariable, std::nullopt);
    ScopedEnv rendezvous(kRendezvousVariable, std::nullopt);
    ScopedEnv set(c.variable, c.value);
    // Unset rows get their own mark, so a failure message tells them apart from rows with an empty
    // value.
    const std::string label = std::string(c.variable) + "=" + c.value.value_or("<unset>");
    // Going through string_view compares the text; two const char pointers would be compared by
    // address.
    if (std::string_view(c.variable) == kUsbVariable) {
      const auto usb_setting = usb_transport_setting();
      EXPECT_EQ(usb_setting.has_value(), c.usb_on) << label;
      if (usb_setting) {
        // The variable only decides between on and off; when on, the settings are exactly the
        // defaults.
        EXPECT_EQ(*usb_setting, UsbSettings{}) << label;
      }
    } else {
      EXPECT_EQ(rendezvous_base_url(), c.rendezvous) << label;
    }
  }
}

TEST(UsbSettingsTest, Defaults) {
  const UsbSettings s;
  EXPECT_FALSE(s.adb_path);
  EXPECT_EQ(s.reverse_port, 47823);
  // Equal to the default tcp_port of NodeConfig checked below, so a change to either number should
  // take the other into account.
  EXPECT_EQ(s.forward_port, 47822);
  EXPECT_TRUE(s.watch_devices);
  EXPECT_TRUE(s.auto_connect);
}

TEST(NodeConfigTest, RecordDefaults) {
  const NodeConfig c;
  // This is 1024 to the fourth power, one tebibyte. The ULL suffix keeps the comparison unsigned
  // and 64 bits wide.
  EXPECT_EQ(c.max_transfer_bytes, 1'099'511'627'776ULL);
  EXPECT_EQ(c.quic_port, 47821);
  EXPECT_EQ(c.tcp_port, 47822);
  EXPECT_EQ(c.beacon_port, 47820);
  // The unspecified IPv4 address, which means listening on every IPv4 interface.
  EXPECT_EQ(c.listen_ip.to_string(), "0.0.0.0");
  EXPECT_TRUE(c.mdns);
  EXPECT_FALSE(c.clipboard_history);
  EXPECT_TRUE(c.rendezvous_listen);
  EXPECT_EQ(c.device_type, identity::DeviceType::Desktop);
  EXPECT_EQ(c.webrtc.stun_urls.size(), 2U);
  EXPECT_TRUE(c.webrtc.turn_servers.empty());
  EXPECT_FALSE(c.webrtc.include_loopback);
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and a
// default config and fills in just the two directories that partial_transfers_dir compares.
class PartialTransfersDirTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  NodeConfig config;
};

TEST_F(PartialTransfersDirTest, SameFolderUsesTheDataDirectory) {
  config.data_dir = temp.path() / "data";
  // The folder has to exist for this test to mean something. With a missing folder the result
  // would be the same, but through the fallback that UnresolvableFoldersUseTheDefault covers.
  fs::create_directories(config.data_dir);
  config.download_dir = config.data_dir;
  EXPECT_EQ(partial_transfers_dir(config), config.data_dir / "partial-transfers");
  // The same folder reached through a link is still the same folder.
  fs::create_directory_symlink(config.data_dir, temp.path() / "link");
  config.download_dir = temp.path() / "link";
  EXPECT_EQ(partial_transfers_dir(config), config.data_dir / "partial-transfers");
}

// With separate folders the state goes next to the download folder, under its name with a dot in
// front and a suffix behind: Downloads/Vantler gives Downloads/.Vantler.vhb-partial-state.
TEST_F(PartialTransfersDirTest, HiddenSiblingOfTheDownloadFolder) {
  config.data_dir = temp.path() / "data";
  config.download_dir = temp.path() / "Downloads" / "Vantler";
  fs::create_directories(config.data_dir);
  fs::create_directories(config.download_dir);
  // The result is built on the resolved path, so the expected one is made canonical too; otherwise
  // the test would fail wherever the temporary folder is itself reached through a link.
  EXPECT_EQ(partial_transfers_dir(config), fs::canonical(temp.path()) / "Downloads" / ".Vantler.vhb-partial-state");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(fs::canonical(temp.path()) / "Downloads" / ".Vantler.vhb-partial-state"));
}

// One folder is missing at a time, first the download folder and then the data directory. Either
// is enough to fall back to the data directory, and the missing data directory is still used to
// form the path.
TEST_F(PartialTransfersDirTest, UnresolvableFoldersUseTheDefault) {
  config.data_dir = temp.path() / "data";
  config.download_dir = temp.path() / "absent";
  fs::create_directories(config.data_dir);
  EXPECT_EQ(partial_transfers_dir(config), config.data_dir / "partial-transfers");
  config.download_dir = temp.path();
  config.data_dir = temp.path() / "absent-data";
  EXPECT_EQ(partial_transfers_dir(config), config.data_dir / "partial-transfers");
}

// The path "/" has an empty filename, so there is no name from which to form a hidden sibling.
TEST_F(PartialTransfersDirTest, RootDownloadFolderHasNoNameAndUsesTheDefault) {
  config.data_dir = temp.path();
  config.download_dir = "/";
  EXPECT_EQ(partial_transfers_dir(config), temp.path() / "partial-transfers");
}

// Points the machine policy at a file in the temporary folder, so a policy installed on the
// computer running the tests cannot change the results. The file does not exist until a test
// writes it.
class OrganisationPolicyTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path data_dir = temp.path() / "data";
  fs::path policy_file = temp.path() / "policy.json";
  // Members are initialised in the order of declaration, so this has to stay below policy_file,
  // whose text it reads, and temp has to stay above both paths.
  ScopedEnv policy_env{"VHB_POLICY_FILE", policy_file.string()};

  void SetUp() override { fs::create_directories(data_dir); }
};

// The variable names a file that does not exist here. That is no problem to report, unlike a file
// that exists and cannot be parsed.
TEST_F(OrganisationPolicyTest, NoFilesMeanNoRestrictions) {
  const auto loaded = load_organisation_policy(data_dir);
  EXPECT_EQ(loaded.policy, policy::Policy{});
  EXPECT_TRUE(loaded.problems.empty());
}

// The JSON stops in the middle of "true". Nothing is salvaged from a broken file: the whole
// fail-closed policy replaces it, and the problem text says which file was at fault.
TEST_F(OrganisationPolicyTest, BrokenMachineFileFailsClosedWithOneProblem) {
  testing::write_file(policy_file, "{ \"lan_only\": tru");
  const auto loaded = load_organisation_policy(data_dir);
  ASSERT_EQ(loaded.problems.size(), 1U);
  EXPECT_TRUE(loaded.problems[0].starts_with("machine policy: ")) << loaded.problems[0];
  EXPECT_TRUE(loaded.policy.lan_only);
  EXPECT_TRUE(loaded.policy.audit_required);
  EXPECT_EQ(loaded.policy.disabled_capabilities.size(), 11U);
  EXPECT_EQ(loaded.policy, fail_closed_policy());
}

TEST_F(OrganisationPolicyTest, MachineFileRulesApply) {
  testing::write_file(policy_file, R"({"max_file_bytes": 5000, "blocked_extensions": ["exe"]})");
  const auto loaded = load_organisation_policy(data_dir);
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.policy.max_file_bytes, 5000U);
  // The check returns a refusal when there is one, so a true result means the name is blocked.
  EXPECT_TRUE(loaded.policy.check_file_name("setup.exe"));
  EXPECT_FALSE(loaded.policy.lan_only);
}

// Both files are broken. Each adds its own problem, the machine's before the team's, and the
// combined policy stays restrictive.
TEST_F(OrganisationPolicyTest, UnreadableTeamPolicyFailsClosedAfterTheMachineProblem) {
  testing::write_file(policy_file, "[");
  fs::create_directories(data_dir / "team");
  testing::write_file(data_dir / "team" / "policy.json", "not json");
  const auto loaded = load_organisation_policy(data_dir);
  ASSERT_EQ(loaded.problems.size(), 2U);
  EXPECT_TRUE(loaded.problems[0].starts_with("machine policy: ")) << loaded.problems[0];
  EXPECT_TRUE(loaded.problems[1].starts_with("team policy: ")) << loaded.problems[1];
  EXPECT_TRUE(loaded.policy.lan_only);
}

TEST(FailClosedPolicyTest, ElevenCapabilitiesOffLanOnlyAudited) {
  const auto p = fail_closed_policy();
  // Vectors are compared element by element, so the order counts as well as the content. A
  // capability added to the fail-closed policy must be added here at the same position.
  const std::vector<Capability> off = {Capability::Notification, Capability::RemoteInput, Capability::Camera,
                                       Capability::FileBrowser,  Capability::CertMove,    Capability::PhotoBackup,
                                       Capability::FindDevice,   Capability::FolderSync,  Capability::Search,
                                       Capability::Snippets,     Capability::LockScreen};
  EXPECT_EQ(p.disabled_capabilities, off);
  EXPECT_TRUE(p.lan_only);
  EXPECT_TRUE(p.audit_required);
  // The limits on files, clipboard text and fingerprints stay unset; the fail-closed policy
  // restricts through capabilities, the LAN rule and auditing alone.
  EXPECT_FALSE(p.max_file_bytes);
  EXPECT_TRUE(p.blocked_extensions.empty());
  EXPECT_TRUE(p.allowed_extensions.empty());
  EXPECT_TRUE(p.clipboard_block.empty());
  EXPECT_TRUE(p.allowed_fingerprints.empty());
  EXPECT_FALSE(p.organization);
}

TEST(CheckFileNamePolicyTest, ChecksTheNameAsReceivedThenSanitised) {
  policy::Policy blocked;
  blocked.blocked_extensions = {"exe"};
  EXPECT_TRUE(check_file_name_policy(blocked, "setup.exe"));
  EXPECT_FALSE(check_file_name_policy(blocked, "notes.txt"));
  // Only the sanitised form shows the blocked extension.
  const auto hidden = check_file_name_policy(blocked, "setup.ex\u200Be");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, "setup.exe: .exe files are blocked by your organisation");
  // A name the sanitiser refuses is left to the receiver's own path checks.
  EXPECT_FALSE(check_file_name_policy(blocked, ".."));

  // An allow list works the other way round: an extension that is not listed is refused, as .pdf
  // is here.
  policy::Policy allowed;
  allowed.allowed_extensions = {"txt"};
  EXPECT_FALSE(check_file_name_policy(allowed, "a.txt"));
  EXPECT_TRUE(check_file_name_policy(allowed, "a.pdf"));
}

// Gives the host a home, a configuration folder and a data directory inside the temporary folder.
// SetUp creates the first two but not the data directory, and no Downloads or Pictures folder, so
// each test adds what its case needs.
class HostDefaultsTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path home = temp.path() / "home";
  fs::path config_home = temp.path() / "config";
  // The three variables read the paths declared above them, so they must stay below those members.
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv xdg_env{"XDG_CONFIG_HOME", config_home.string()};
  ScopedEnv vhb_home{"VHB_HOME", (temp.path() / "data").string()};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(config_home);
  }
  // Tests that do not call this run without a user-dirs.dirs file, which is the case of a host
  // without XDG entries.
  void write_user_dirs(const std::string& text) { testing::write_file(config_home / "user-dirs.dirs", text); }
};

TEST_F(HostDefaultsTest, XdgUserDirsAreParsed) {
  // The C++ escapes put a backslash and a quote into the file, and the parser has to turn that
  // pair into a plain quote inside the folder name.
  write_user_dirs(
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Fichiers re\\\"cus\"\n"
      "XDG_PICTURES_DIR=\"/srv/pics\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"relative/videos\"\n");
  EXPECT_EQ(xdg_user_dir("XDG_DOWNLOAD_DIR"), home / "Fichiers re\"cus");
  EXPECT_EQ(xdg_user_dir("XDG_PICTURES_DIR"), fs::path("/srv/pics"));
  // An entry that names the home folder itself counts as no entry, and so do a relative path and a
  // missing key.
  EXPECT_EQ(xdg_user_dir("XDG_MUSIC_DIR"), std::nullopt);
  EXPECT_EQ(xdg_user_dir("XDG_VIDEOS_DIR"), std::nullopt);
  EXPECT_EQ(xdg_user_dir("XDG_TEMPLATES_DIR"), std::nullopt);
}

TEST_F(HostDefaultsTest, FoldersFromXdgEntries) {
  const fs::path pictures = temp.path() / "Bilder";
  // The pictures folder must exist to be chosen for backups. The download folder "Dl" is
  // deliberately not created and is accepted all the same.
  fs::create_directories(pictures);
  write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_PICTURES_DIR=\"" + pictures.string() + "\"\n");
  const NodeConfig c = default_node_config();
  EXPECT_EQ(c.data_dir, temp.path() / "data");
  EXPECT_EQ(c.download_dir, home / "Dl" / "Vantler");
  EXPECT_EQ(c.backup_dir, pictures / "Vantler Backup");
}

TEST_F(HostDefaultsTest, HomeFoldersWithoutXdgEntries) {
  fs::create_directories(home / "Pictures");
  const NodeConfig c = default_node_config();
  EXPECT_EQ(c.download_dir, home / "Downloads" / "Vantler");
  EXPECT_EQ(c.backup_dir, home / "Pictures" / "Vantler Backup");
}

// A Pictures folder is used only if it is a real directory. When it is missing or a symbolic link,
// backups go to "Photo Backup" inside the download folder.
TEST_F(HostDefaultsTest, MissingOrLinkedPicturesGoUnderTheDownloadFolder) {
  const NodeConfig missing = default_node_config();
  EXPECT_EQ(missing.backup_dir, home / "Downloads" / "Vantler" / "Photo Backup");
  fs::create_directories(temp.path() / "real-pictures");
  fs::create_directory_symlink(temp.path() / "real-pictures", home / "Pictures");
  // The config is computed again because the folder is examined during the call; the earlier
  // record keeps its old answer.
  const NodeConfig linked = default_node_config();
  EXPECT_EQ(linked.backup_dir, home / "Downloads" / "Vantler" / "Photo Backup");
}

TEST_F(HostDefaultsTest, WithoutHomeFilesGoUnderTheDataDirectory) {
  // These override the fixture's values for this test. VHB_HOME stays set, so the data directory
  // is still known and takes both folders.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  const NodeConfig c = default_node_config();
  EXPECT_EQ(c.download_dir, temp.path() / "data" / "Received");
  EXPECT_EQ(c.backup_dir, temp.path() / "data" / "Received" / "Photo Backup");
}

TEST(DeviceNameTest, ComputerNameThenHostnameThenTheSystemsName) {
  std::array<char, 256> buffer{};
  // One byte less than the buffer is offered, so the last zero stays in place and the text is
  // terminated even if the system cuts a long name short.
  ASSERT_EQ(::gethostname(buffer.data(), buffer.size() - 1), 0);
  const std::string system_name(buffer.data());
  struct Case {
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    std::string expected;
  };
  // COMPUTERNAME wins whenever it is set, even when empty, which gives an empty name. A value that
  // is not valid UTF-8 is passed over for HOSTNAME. With neither variable the system's name is
  // used, or "My PC" if that is empty.
  const std::vector<Case> cases = {
      {"DESK-1", "box", "DESK-1"},
      {"", "box", ""},
      {std::nullopt, "box", "box"},
      {"\xff", "box", "box"},
      {std::nullopt, std::nullopt, system_name.empty() ? "My PC" : system_name},
  };
  for (const auto& c : cases) {
    ScopedEnv computer("COMPUTERNAME", c.computername);
    ScopedEnv host("HOSTNAME", c.hostname);
    EXPECT_EQ(default_device_name(), c.expected);
  }
}

}  // namespace
}  // namespace vhb::node

namespace vhb::node {
namespace {

// Row by row, the record both desktop modes start their node with.
TEST_F(HostDefaultsTest, DesktopNodeConfigRowByRow) {
  ScopedEnv computer{"COMPUTERNAME", "DESK-7"};
  ScopedEnv rendezvous{"VHB_RENDEZVOUS", "https://rdv.test.invalid"};
  ScopedEnv usb{"VHB_USB", "off"};
  const fs::path downloads = home / "Downloads";
  const NodeConfig c = desktop_node_config(downloads);
  // A default record to compare with, so the fields the desktop leaves alone follow any change to
  // the defaults without an edit here.
  const NodeConfig defaults;
  EXPECT_EQ(c.data_dir, temp.path() / "data");
  EXPECT_EQ(c.device_name, "DESK-7");
  EXPECT_EQ(c.download_dir, downloads / "Vantler");
  // No Pictures folder: photos under the download folder.
  EXPECT_EQ(c.backup_dir, downloads / "Vantler" / "Photo Backup");
  EXPECT_EQ(c.webrtc, default_webrtc_config());
  EXPECT_EQ(c.rendezvous_url, std::optional<std::string>("https://rdv.test.invalid"));
  EXPECT_EQ(c.usb, std::nullopt);
  EXPECT_EQ(c.quic_port, std::optional<std::uint16_t>(47821));
  EXPECT_EQ(c.tcp_port, std::optional<std::uint16_t>(47822));
  EXPECT_EQ(c.beacon_port, std::optional<std::uint16_t>(47820));
  EXPECT_TRUE(c.mdns);
  // The node's own defaults for the rest.
  EXPECT_EQ(c.advertised_endpoints, defaults.advertised_endpoints);
  EXPECT_EQ(c.max_transfer_bytes, defaults.max_transfer_bytes);
  EXPECT_EQ(c.listen_ip, defaults.listen_ip);
  EXPECT_EQ(c.clipboard_history, defaults.clipboard_history);
  EXPECT_EQ(c.rendezvous_listen, defaults.rendezvous_listen);
  EXPECT_EQ(c.device_type, defaults.device_type);
  // The desktop's providers are asked for.
  EXPECT_TRUE(c.desktop_notifications);
  EXPECT_TRUE(c.desktop_input);
  EXPECT_TRUE(c.desktop_clipboard);

  // No download folder: both under the data directory; a real Pictures folder takes the photos.
  fs::create_directories(home / "Pictures");
  // HOME is still set, yet the result is not HOME/Downloads: an absent argument is taken as having
  // no download folder.
  const NodeConfig none = desktop_node_config(std::nullopt);
  EXPECT_EQ(none.download_dir, temp.path() / "data" / "Received");
  EXPECT_EQ(none.backup_dir, home / "Pictures" / "Vantler Backup");
}

}  // namespace
}  // namespace vhb::node
