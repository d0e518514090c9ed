#pragma once
// The updater section of the application's configuration: where releases
// are asked for, the key they must be signed with, the installer kind of
// this build and the product site of portable copies.
#include <string>
#include <string_view>

#include "updater/update_status.hpp"

namespace vhb::updater {

struct UpdaterConfig {
  std::string current_version;
  // The service address with its {{target}}, {{arch}}, {{current_version}}
  // and {{bundle_type}} placeholders.
  std::string endpoint;
  // The base64 of a minisign public-key file; never shown.
  std::string public_key;
  // The installer kind the build was made for; empty for a source build.
  std::string bundle_type;
  // The product web site's base address, no trailing "/".
  std::string site_base;

  // Install mode needs a known installer kind and a release key.
  UpdateMode mode() const;
  std::string manifest_url() const;
  // The endpoint with its placeholders filled in for this machine.
  std::string service_url() const;
};

// From the build's settings; test builds let VHB_UPDATE_ENDPOINT,
// VHB_UPDATE_KEY, VHB_UPDATE_BUNDLE and VHB_UPDATE_SITE replace them.
UpdaterConfig updater_config(std::string_view site_base);

// The user agent of every request the updater makes.
std::string updater_user_agent();

}  // namespace vhb::updater
