#pragma once
// The permissions a trusted device holds: the protocol's grants, as the
// trust store names them, and what a newly paired device starts with.
#include <nlohmann/json_fwd.hpp>

#include "protocol/grant.hpp"

namespace vhb::trust {

using protocol::Grant;
using protocol::Grants;

// What a newly paired device gets: one entry for each of the 17 capabilities;
// allow for file_transfer, clipboard, url, continue, my_drop and print, deny
// for the rest.
Grants default_grants();

// The JSON value of a device's grants for the local API: an object of
// capability name to grant name (members sorted by name, as in every tree).
nlohmann::json serialize_grants(const Grants& grants);

}  // namespace vhb::trust
