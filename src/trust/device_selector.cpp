/*
 * Resolves a selector in up to three linear passes over the device map, each tried only when the
 * pass before it matched nothing. The result points into the caller's map, so it is good only
 * while that entry stays there.
 */
#include "trust/device_selector.hpp"

#include <algorithm>
#include <vector>

#include "codec/text.hpp"

namespace vhb::trust {

namespace {

std::string without_dashes(std::string s) {
  std::erase(s, '-');
  return s;
}

std::string id_key(const identity::DeviceId& id) {
  return without_dashes(codec::to_lowercase(identity::encode_device_id(id)));
}

}  // namespace

boost::system::result<const TrustedDevice*, TrustError> select_device(const DeviceMap& devices,
                                                                      std::string_view selector) {
  const std::string key = codec::to_lowercase(codec::trim_white_space(selector));
  if (key.empty()) return TrustError::no_match(std::string(selector));
  const std::string bare = without_dashes(key);

  // A full id names its device whatever display names others chose, so that
  // no peer can capture requests by naming itself like another device's id.
  for (const auto& [id, device] : devices)
    if (id_key(id) == bare) return &device;

  // Names are compared with key, which keeps its dashes: "my-phone" does not find a device called
  // "myphone".
  std::vector<const TrustedDevice*> named;
  for (const auto& [id, device] : devices)
    if (codec::to_lowercase(device.display_name) == key) named.push_back(&device);
  if (named.size() == 1) return named.front();
  if (named.size() > 1) return TrustError::ambiguous(std::string(selector));

  // Every id begins with the empty string, so without this check "---" would match all devices, or
  // pick the only one. It comes after the name pass so that a device named "---" can still be
  // found.
  if (bare.empty()) return TrustError::no_match(std::string(selector));
  std::vector<const TrustedDevice*> prefixed;
  for (const auto& [id, device] : devices)
    if (id_key(id).starts_with(bare)) prefixed.push_back(&device);
  if (prefixed.size() == 1) return prefixed.front();
  if (prefixed.size() > 1) return TrustError::ambiguous(std::string(selector));
  return TrustError::no_match(std::string(selector));
}

}  // namespace vhb::trust
