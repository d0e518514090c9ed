#pragma once
// Storing a newly paired device in the trust store: the new device gets the
// default grants and the endpoints the pairing gathered.
#include "pairing/pairing_side.hpp"
#include "trust/trust_store.hpp"

namespace vhb::pairing {

// The responder's save function over `store`: TrustStore::async_insert with
// the peer's record and the endpoints; the store's error text when it fails.
SavePairedDevice save_paired_device_to(trust::TrustStore store);

}  // namespace vhb::pairing
