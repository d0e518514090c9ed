// What a screen-edge crossing reads from the desktop: the monitors the
// display lists and the key, button, pointer and wheel events its hook sees,
// in the ranges the X server hands them over (16-bit positions and sizes,
// 8-bit key codes, typed text as UTF-8). The events go through the hook's
// state machine with a crossing set up on the monitors' layout; what it
// queues is batched into the events the other PC gets, which write and read
// back to themselves.
//
// Input: the monitor count and the side, 9 bytes a monitor (x, y, width,
// height, primary), then events, each a tag byte and its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "edge/edge_control.hpp"
#include "edge/edge_platform.hpp"

namespace {

using namespace vhb::edge;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

HookEvent next_event(Bytes& in) {
  const std::uint8_t tag = in.u8();
  switch (tag % 6) {
    case 0: {
      const std::uint32_t code = in.u8();
      const std::size_t length = in.u8() % 8;
      std::string typed;
      for (std::size_t i = 0; i < length; ++i) typed.push_back(static_cast<char>(in.u8()));
      std::optional<std::string> text;
      if (tag & 0x80) text = vhb::codec::utf8_lossy(typed);
      return KeyDown{code, text};
    }
    case 1: return KeyUp{in.u8()};
    case 2: return ButtonDown{static_cast<Button>(in.u8() % 4)};
    case 3: return ButtonUp{static_cast<Button>(in.u8() % 4)};
    case 4: {
      const double x = in.i16();
      const double y = in.i16();
      return PointerMove{x, y};
    }
    default: {
      static constexpr Wheel kNotches[] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
      return kNotches[in.u8() % 4];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t count = in.u8() % 4 + 1;
  const auto side = static_cast<EdgeSide>(in.u8() % 4);
  std::vector<Monitor> monitors;
  for (std::size_t i = 0; i < count; ++i) {
    Monitor m;
    m.x = in.i16();
    m.y = in.i16();
    m.width = in.u16();
    m.height = in.u16();
    m.primary = (in.u8() & 1) != 0;
    monitors.push_back(m);
  }
  auto layout = layout_of(monitors);
  if (!layout) std::abort();

  std::vector<EdgeSignal> queued;
  HookSlot slot;
  EdgeHookState state;
  state.park = layout->park;
  state.signals = [&queued](EdgeSignal signal) { queued.push_back(std::move(signal)); };
  state.geometry = {layout->x, layout->y, layout->width, layout->height, 0, 0, side, false};
  slot.state = std::move(state);
  while (!in.empty()) (void)edge_hook_callback(slot, next_event(in));
  {
    std::lock_guard lock(slot.mutex);
    (void)take_edge_warp(*slot.state);
  }

  bool changed = false;
  for (const auto& event : batch_edge_signals(std::move(queued), changed)) {
    auto again = vhb::codec::from_json<vhb::feature::InputEvent>(vhb::codec::to_json(event));
    if (!again || !(*again == event)) std::abort();
  }
  return 0;
}
