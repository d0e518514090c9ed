// Decodes arbitrary bytes as an InputEvents payload. Decoding never crashes;
// an accepted payload encodes to bytes that decode to the same events, and
// every event sanitize keeps stays within the injection bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/api.hpp"
#include "feature/input_event.hpp"

namespace {

using vhb::feature::InputEvent;

bool within_bounds(const InputEvent& e) {
  if (const auto* m = std::get_if<InputEvent::Move>(&e.value))
    return m->dx >= -vhb::feature::kMaxMoveStep && m->dx <= vhb::feature::kMaxMoveStep;
  if (const auto* t = std::get_if<InputEvent::MoveTo>(&e.value))
    return t->x <= vhb::feature::kMaxPosition && t->y <= vhb::feature::kMaxPosition;
  if (const auto* s = std::get_if<InputEvent::Scroll>(&e.value))
    return s->dy >= -vhb::feature::kMaxScrollStep && s->dy <= vhb::feature::kMaxScrollStep;
  if (const auto* x = std::get_if<InputEvent::Text>(&e.value)) return !x->text.empty();
  return !std::holds_alternative<InputEvent::Unknown>(e.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = vhb::codec::from_cbor<vhb::feature::InputEventsPayload>(std::span<const std::uint8_t>(data, size));
  if (!payload) return 0;
  auto again = vhb::codec::from_cbor<vhb::feature::InputEventsPayload>(vhb::codec::to_cbor(*payload));
  if (!again || *again != *payload) std::abort();
  for (const auto& event : payload->events) {
    auto kept = InputEvent::sanitize(event);
    if (kept && !within_bounds(*kept)) std::abort();
  }
  return 0;
}
