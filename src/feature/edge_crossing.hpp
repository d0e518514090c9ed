#pragma once
// The geometry of taking the pointer over one edge of this screen onto
// another device and back. The caller owns the state, serialises the calls
// and does the sending, parking and warping; nothing here touches the system.
#include <cstdint>
#include <variant>

#include "feature/input_event.hpp"

namespace vhb::feature {

enum class EdgeSide : std::uint8_t { left, right, top, bottom };

constexpr auto codec_enum(codec::tag<EdgeSide>) {
  using E = EdgeSide;
  return codec::enumeration<E>("EdgeSide", codec::variant(E::left, "left", "Left"),
                               codec::variant(E::right, "right", "Right"), codec::variant(E::top, "top", "Top"),
                               codec::variant(E::bottom, "bottom", "Bottom"));
}

struct EdgeCrossing {
  // The local screen in screen pixels; width and height at least 1.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  // The pointer's place on the other device, on a screen of the same size; set on entering.
  std::int64_t vx = 0;
  std::int64_t vy = 0;
  EdgeSide side = EdgeSide::left;
  bool active = false;
  bool operator==(const EdgeCrossing&) const = default;
};

struct EdgeIdle {
  bool operator==(const EdgeIdle&) const = default;
};
// The crossing began: `event` (a MoveTo) places the other device's pointer,
// the local one is held at the park point.
struct EdgeEnter {
  InputEvent event;
  std::int32_t park_x = 0;
  std::int32_t park_y = 0;
  bool operator==(const EdgeEnter&) const = default;
};
// A movement (a Move) for the other device.
struct EdgeForward {
  InputEvent event;
  bool operator==(const EdgeForward&) const = default;
};
// The pointer came back; it re-enters the local screen at (x, y).
struct EdgeExit {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const EdgeExit&) const = default;
};
using EdgeStep = std::variant<EdgeIdle, EdgeEnter, EdgeForward, EdgeExit>;

// The local pointer at (x, y): Enter when it touches the chosen edge of an
// inactive crossing, otherwise Idle.
EdgeStep edge_try_enter(EdgeCrossing& state, std::int32_t x, std::int32_t y);
// A local movement while the pointer is away: Forward while it stays on the
// other device, Exit once it crosses back over the edge it left by; Idle
// when no crossing is active.
EdgeStep edge_apply_motion(EdgeCrossing& state, std::int32_t dx, std::int32_t dy);

}  // namespace vhb::feature
