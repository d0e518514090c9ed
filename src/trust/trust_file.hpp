#pragma once
// The trust store file, "trusted-devices.json": every paired device under the
// text of its id, written as pretty JSON with two spaces per level and no
// line feed at the end:
//   {
//     "version": 1,
//     "devices": {
//       "ABCDE-...": {
//         "info": {...},
//         "display_name": "...",
//         ...
//       }
//     }
//   }
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "trust/trusted_device.hpp"

namespace vhb::trust {

inline constexpr std::string_view kTrustFileName = "trusted-devices.json";
inline constexpr std::uint32_t kTrustFileVersion = 1;
// An object or array at the 128th level (the top level counting as the first) rejects the file.
inline constexpr std::size_t kTrustFileMaxDepth = 127;

struct Persisted {
  std::uint32_t version = kTrustFileVersion;  // read, not acted on
  // Keyed by the device id's text form; ordered by the bytes of the key.
  std::map<std::string, TrustedDevice> devices;

  // The file's bytes. Writing into memory cannot fail.
  std::string serialize() const;
  // The whole file, or one text: the refusal followed by " at line L column C".
  static codec::Result<Persisted> deserialize(std::span<const std::uint8_t> file);
};

constexpr auto codec_record(codec::tag<Persisted>) {
  return codec::record<Persisted>("Persisted", codec::RecordOptions{.positional = true},
                                  codec::field("version", &Persisted::version),
                                  codec::field("devices", &Persisted::devices));
}

}  // namespace vhb::trust
