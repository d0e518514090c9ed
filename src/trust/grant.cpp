/*
 * Builds the starting grants by walking the protocol's capability list, and turns a set of grants
 * into a JSON tree.
 */
#include "trust/grant.hpp"

#include <nlohmann/json.hpp>

#include "codec/api.hpp"

namespace vhb::trust {

Grants default_grants() {
  using protocol::Capability;
  Grants grants;
  for (Capability c : protocol::all_capabilities()) {
    switch (c) {
      case Capability::FileTransfer:
      case Capability::Clipboard:
      case Capability::Url:
      case Capability::Continue:
      case Capability::MyDrop:
      case Capability::Print: grants[c] = Grant::Allow; break;
      // A capability in that list without a case above lands here, so a new one starts out denied.
      default: grants[c] = Grant::Deny; break;
    }
  }
  return grants;
}

nlohmann::json serialize_grants(const Grants& grants) {
  nlohmann::json value = nlohmann::json::object();
  codec::to_json_value(grants, value);
  return value;
}

}  // namespace vhb::trust
