#pragma once
// Host parsing of the URL parser: IPv6 in brackets, opaque hosts of other
// schemes, and domains (to ASCII by UTS #46, then IPv4 when they end in a number).
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

namespace vhb::url {

// The serialised host, or the failure text.
boost::system::result<std::string, std::string> parse_host(std::string_view input, bool opaque);

}  // namespace vhb::url
