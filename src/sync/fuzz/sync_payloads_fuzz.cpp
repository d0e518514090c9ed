// Reads arbitrary bytes as the payload of one sync, blob or backup message,
// as the other device's reader takes it; the first byte picks which.
// Whatever is accepted must come back unchanged from its own encoding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/fuzz/payload_fuzz.hpp"
#include "sync/backup_exchange.hpp"
#include "sync/blob_messages.hpp"
#include "sync/sync_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::sync;
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 8) {
    case 0: return vhb::codec::fuzz::read_record_bytes<BlobStart>(data, size);
    case 1: return vhb::codec::fuzz::read_record_bytes<BlobData>(data, size);
    case 2: return vhb::codec::fuzz::read_record_bytes<BlobEnd>(data, size);
    case 3: return vhb::codec::fuzz::read_record_bytes<SyncManifestMessage>(data, size);
    case 4: return vhb::codec::fuzz::read_record_bytes<SyncPlan>(data, size);
    case 5: return vhb::codec::fuzz::read_record_bytes<BackupHave>(data, size);
    case 6: return vhb::codec::fuzz::read_record_bytes<BackupWant>(data, size);
    default: return vhb::codec::fuzz::read_record_bytes<BackupSummary>(data, size);
  }
}
