#pragma once
// The fixed web pages the window may open in the user's browser. Every
// default lies under the reserved .invalid domain.
#include <string_view>

#include "rt/app_identifier.hpp"

namespace vhb::shell {

// The phone app is listed in its store under the program's identifier.
using rt::kAppIdentifier;
inline constexpr std::string_view kProductSiteBase = "https://www.vhb.invalid";
inline constexpr std::string_view kProductSiteHost = "www.vhb.invalid";
inline constexpr std::string_view kMakerSiteHost = "maker.vhb.invalid";
inline constexpr std::string_view kBusinessRegistryHost = "registry.vhb.invalid";
inline constexpr std::string_view kAppStoreHost = "apps.vhb.invalid";
inline constexpr std::string_view kAppStorePath = "/store/apps/details";

}  // namespace vhb::shell
