#pragma once
// Turning what a user typed into one trusted device.
#include <boost/system/result.hpp>

#include <map>
#include <string_view>

#include "identity/device_id.hpp"
#include "trust/trust_error.hpp"
#include "trust/trusted_device.hpp"

namespace vhb::trust {

// The selector is trimmed of white space and lower-cased; then, in order:
//  1. a device whose full id it spells (any case, dashes anywhere) is that device;
//  2. devices whose lower-cased display name equals it (one wins; several are ambiguous);
//  3. devices whose id text, lower-cased and without dashes, begins with it
//     without its dashes (one wins; several are ambiguous).
// NoMatch and Ambiguous carry the selector exactly as given.
boost::system::result<const TrustedDevice*, TrustError> select_device(const DeviceMap& devices,
                                                                      std::string_view selector);

}  // namespace vhb::trust
