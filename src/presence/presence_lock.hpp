#pragma once
// The presence lock: the trusted device whose absence locks this computer's
// screen, and how long it may be away first. Stored in "presence.json" in the
// data directory; no file means the presence lock is off.
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"

namespace vhb::presence {

inline constexpr std::string_view kPresenceFileName = "presence.json";

struct PresenceLock {
  identity::DeviceId device;
  std::uint64_t grace_secs = 0;

  bool operator==(const PresenceLock&) const = default;
};

constexpr auto codec_record(codec::tag<PresenceLock>) {
  return codec::record<PresenceLock>("PresenceLock", codec::field("device", &PresenceLock::device),
                                     codec::field("grace_secs", &PresenceLock::grace_secs));
}

// The stored setting; none when the file is missing, unreadable or malformed
// (both keys once each, nothing but white space after the object).
std::optional<PresenceLock> load_presence_lock(const std::filesystem::path& data_dir);

// With a setting, replaces "presence.json" whole (through an atomic write);
// without one, deletes it (a missing file is success). Short blocking calls,
// made once per change of the setting.
boost::system::result<void, std::error_code> save_presence_lock(const std::filesystem::path& data_dir,
                                                                const std::optional<PresenceLock>& setting);

}  // namespace vhb::presence
