// Reads arbitrary TXT record data as a resolved instance's entries. Reading
// never crashes; an accepted record carries a cleaned name and reads back the
// same from the entries this node would write for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discovery/mdns_responder.hpp"
#include "discovery/mdns_service.hpp"
#include "identity/device_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = vhb::discovery::parse_txt_rdata(std::span<const std::uint8_t>(data, size));
  auto record = vhb::discovery::beacon_from_txt(entries);
  if (!record) return 0;
  if (vhb::identity::sanitize_device_name(record->name) != record->name) std::abort();
  std::vector<vhb::discovery::TxtEntry> written;
  for (const auto& [k, v] : vhb::discovery::mdns_txt_entries(*record)) written.push_back({k, v});
  auto again = vhb::discovery::beacon_from_txt(written);
  if (!again || *again != *record) std::abort();
  return 0;
}
