/*
 * Assembles the updater's settings and works out the mode and addresses that follow from them.
 * updater_config() takes the build's constants first and, in builds that allow it, lets
 * environment variables replace four of the values. The mode and both addresses are computed from
 * the record's fields on each call, so they follow whatever the overrides left there.
 */
#include "updater/update_config.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include "rt/version.hpp"
#include "wire/constants.hpp"

#ifndef VHB_UPDATE_BUNDLE_TYPE
#define VHB_UPDATE_BUNDLE_TYPE ""
#endif
#ifndef VHB_UPDATE_PUBLIC_KEY
#define VHB_UPDATE_PUBLIC_KEY ""
#endif

namespace vhb::updater {

namespace {

constexpr std::string_view kEndpointPath = "/api/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
constexpr std::string_view kManifestPath = "/download/latest.json";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // is not expanded again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string machine_arch() {
  struct utsname name {};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

#ifdef VHB_UPDATER_ENV_OVERRIDES
void override_from(std::string& value, const char* variable) {
  // A variable that is set but empty still replaces the value; only an unset one leaves it alone.
  if (const char* set = std::getenv(variable)) value = set;
}
#endif

}  // namespace

UpdateMode UpdaterConfig::mode() const {
  // Only the presence of a key is tested, not its form; an executable bundle without one falls
  // back to notify.
  return bundle_type == wire::kUpdateBundleExecutable && !public_key.empty() ? UpdateMode::install : UpdateMode::notify;
}

std::string UpdaterConfig::manifest_url() const { return site_base + std::string(kManifestPath); }

std::string UpdaterConfig::service_url() const {
  // Works on a copy, so the endpoint keeps its placeholders. With the built-in path, version 1.2.0
  // on x86_64 gives /api/update/linux/x86_64/1.2.0 before the query.
  std::string url = endpoint;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", machine_arch());
  replace_all(url, "{{current_version}}", current_version);
  replace_all(url, "{{bundle_type}}", bundle_type);
  return url;
}

UpdaterConfig updater_config(std::string_view site_base) {
  UpdaterConfig config;
  config.current_version = std::string(rt::kProgramVersion);
  config.endpoint = std::string(wire::kUpdateServiceOrigin) + std::string(kEndpointPath);
  config.public_key = VHB_UPDATE_PUBLIC_KEY;
  config.bundle_type = VHB_UPDATE_BUNDLE_TYPE;
  config.site_base = std::string(site_base);
#ifdef VHB_UPDATER_ENV_OVERRIDES
  override_from(config.endpoint, "VHB_UPDATE_ENDPOINT");
  override_from(config.public_key, "VHB_UPDATE_KEY");
  override_from(config.bundle_type, "VHB_UPDATE_BUNDLE");
  override_from(config.site_base, "VHB_UPDATE_SITE");
#endif
  return config;
}

std::string updater_user_agent() { return "vhb-desktop/" + std::string(rt::kProgramVersion); }

}  // namespace vhb::updater
