// Decodes arbitrary datagrams as beacons. Decoding never crashes; an accepted
// record carries a cleaned name and encodes to a datagram that decodes to the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discovery/beacon_record.hpp"
#include "identity/device_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = vhb::discovery::decode_beacon(std::span<const std::uint8_t>(data, size));
  if (!record) return 0;
  if (size < 4 || size > 1024) std::abort();
  if (record->name.size() > vhb::identity::kMaxDeviceNameBytes) std::abort();
  if (vhb::identity::sanitize_device_name(record->name) != record->name) std::abort();
  auto again = vhb::discovery::decode_beacon(vhb::discovery::encode_beacon(*record));
  if (!again || *again != *record) std::abort();
  return 0;
}
