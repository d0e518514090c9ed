#pragma once
// The permission a trusted device holds for one capability.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>

#include "codec/codec.hpp"
#include "protocol/capability.hpp"

namespace vhb::trust {

enum class Grant : std::uint8_t { Allow, Ask, Deny };

constexpr auto codec_enum(codec::tag<Grant>) {
  return codec::enumeration<Grant>("Grant", codec::variant(Grant::Allow, "allow", "Allow"),
                                   codec::variant(Grant::Ask, "ask", "Ask"),
                                   codec::variant(Grant::Deny, "deny", "Deny"));
}

// One device's grants, in capability order; only the capabilities that were set.
using Grants = std::map<protocol::Capability, Grant>;

// What a newly paired device gets: one entry for each of the 17 capabilities;
// allow for file_transfer, clipboard, url, continue, my_drop and print, deny
// for the rest.
Grants default_grants();

// The JSON value of a device's grants for the local API: an object of
// capability name to grant name (members sorted by name, as in every tree).
nlohmann::json serialize_grants(const Grants& grants);

}  // namespace vhb::trust
