/*
 * Builds a ServiceDescription only after every TXT entry has passed its checks; the first bad
 * entry returns an error and no object. Names, addresses and port are stored as given.
 */
#include "discovery/mdns_responder.hpp"

#include <fmt/format.h>

#include "codec/text.hpp"

namespace vhb::discovery {

namespace {

// The most one TXT entry ("key=value") may hold.
constexpr std::size_t kMaxTxtEntryBytes = 255;

}  // namespace

boost::system::result<ServiceDescription, MdnsError> ServiceDescription::make(
    std::string service_type, std::string instance_name, std::string host_name,
    std::vector<boost::asio::ip::address> addresses, std::uint16_t port,
    std::unordered_map<std::string, std::string> txt, bool detect_addresses) {
  for (const auto& [key, value] : txt) {
    if (key.empty()) return MdnsError::describe("empty TXT key");
    for (char c : key) {
      // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7E where it is
      // not.
      if (c < 0x20 || c > 0x7E)
        return MdnsError::describe("TXT key is not printable ASCII: " + codec::debug_quoted(key));
      if (c == '=') return MdnsError::describe(fmt::format("TXT key contains '=': {}", key));
    }
    // The 1 counts the "=": a 2-byte key leaves 252 bytes for its value, and 253 would make 256.
    if (key.size() + 1 + value.size() > kMaxTxtEntryBytes)
      return MdnsError::describe(fmt::format("TXT entry `{}` is longer than 255 bytes", key));
  }
  ServiceDescription d;
  d.service_type_ = std::move(service_type);
  d.instance_name_ = std::move(instance_name);
  d.host_name_ = std::move(host_name);
  d.addresses_ = std::move(addresses);
  d.port_ = port;
  d.txt_ = std::move(txt);
  d.detect_addresses_ = detect_addresses;
  return d;
}

}  // namespace vhb::discovery
