#pragma once
// The basic URL parser of the web's URL standard, without a base URL: what a
// browser makes of an absolute link, so that the link we check is the link a
// browser opens.
#include <boost/system/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::url {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: domain, dotted IPv4, bracketed IPv6 or opaque host
  std::optional<std::uint16_t> port;  // none when it is the scheme's default
  bool opaque_path = false;
  std::string path;  // the opaque path, when opaque_path
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialise() const;
  // http, https, ws, wss, ftp and file: the schemes with their own host and path rules.
  bool is_special_scheme() const;
};

// The failure text names the rule the input broke: "relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character" or "invalid
// international domain name".
boost::system::result<ParsedUrl, std::string> parse_url(std::string_view input);

}  // namespace vhb::url
