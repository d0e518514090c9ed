#pragma once
// What the joins hand the system's network tools, as pure functions so every
// byte can be checked without running them: the WLAN profile document and
// the two netsh argument lists on Windows, the passphrase line of nmcli's
// passwd file on Linux.
#include <string>
#include <string_view>
#include <vector>

#include "wifi/wifi_credentials.hpp"

namespace vhb::wifi {

// Replaces & < > " ' (in that order) by their XML entities; nothing else.
std::string xml_escape(std::string_view text);

// The eleven-line WPA2-PSK/AES profile document, named after the network so
// it can be connected by that name.
std::string wlan_profile_xml(const WifiCredentials& credentials);

// netsh's arguments to add the profile file at `profile_path` (full path)
// for the current user, and to connect to the network by its plain name.
std::vector<std::string> netsh_add_profile_args(std::string_view profile_path);
std::vector<std::string> netsh_connect_args(std::string_view ssid);

// nmcli's arguments to add the network as a connection of `login` alone
// (named after the network, with the caller's new `uuid`), and to bring that
// connection up with the passphrase read from `passwd_file`, so that it is
// never on a command line.
std::vector<std::string> nmcli_add_args(const WifiCredentials& credentials, std::string_view uuid,
                                        std::string_view login);
std::vector<std::string> nmcli_up_args(std::string_view uuid, std::string_view passwd_file);
// nmcli's arguments to remove the connection again.
std::vector<std::string> nmcli_delete_args(std::string_view uuid);

// The line of nmcli's passwd file that carries the passphrase, ended by a
// line feed. nmcli strips bare white space at both ends of the value and
// unescapes backslash sequences, so each backslash and white-space byte is
// written as a three-digit octal escape ("\134", "\040").
std::string nmcli_passwd_line(std::string_view passphrase);

}  // namespace vhb::wifi
