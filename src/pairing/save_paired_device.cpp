/*
 * Adapts a trust store to the save callback of a pairing, which gives nothing on success and the
 * store's error text on failure.
 */
#include "pairing/save_paired_device.hpp"

namespace vhb::pairing {

namespace {

// Parameters are taken by value so that the coroutine's frame owns them while it is suspended.
rt::Task<std::optional<std::string>> save_to(trust::TrustStore store, PairingOutcome outcome) {
  auto storing = store.async_insert(std::move(outcome.peer), std::move(outcome.endpoints));
  auto stored = co_await std::move(storing);
  if (!stored) co_return stored.error().display();
  co_return std::nullopt;
}

}  // namespace

SavePairedDevice save_paired_device_to(trust::TrustStore store) {
  return [store](PairingOutcome outcome) { return save_to(store, std::move(outcome)); };
}

}  // namespace vhb::pairing
