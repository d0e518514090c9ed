/*
 * Moves one EdgeCrossing between two states. While it is inactive, edge_try_enter watches local
 * positions and starts a crossing; while it is active, edge_apply_motion tracks a virtual pointer
 * and ends the crossing when that pointer goes back over its entry edge. Each function answers
 * EdgeIdle in the other's state, so a caller may offer both kinds of input at any time.
 */
#include "feature/edge_crossing.hpp"

#include <algorithm>

namespace vhb::feature {

namespace {

// A virtual coordinate in ten-thousandths of a screen `extent` pixels long.
std::uint16_t ten_thousandths(std::int64_t v, std::int32_t extent) {
  const std::int64_t size = std::max<std::int64_t>(extent, 1);
  // Stopping at size - 1 keeps the result below 10000: for 1920 pixels the last one gives 1919 *
  // 10000 / 1920 = 9994.
  const std::int64_t on_screen = v < 0 ? 0 : std::min(v, size - 1);
  return static_cast<std::uint16_t>(on_screen * 10000 / size);
}

std::int64_t clamped(std::int64_t v, std::int32_t extent) {
  return std::clamp<std::int64_t>(v, 0, std::max<std::int64_t>(extent, 1) - 1);
}

}  // namespace

EdgeStep edge_try_enter(EdgeCrossing& state, std::int32_t x, std::int32_t y) {
  if (state.active) return EdgeIdle{};
  std::int64_t vx = 0;
  std::int64_t vy = 0;
  // Leaving over one edge arrives over the opposite edge there, at the same place along it.
  switch (state.side) {
    case EdgeSide::left:
      // Only the outermost column counts: with left = 0 that is x = 0, and the virtual pointer
      // starts at width - 1.
      if (!(x < state.left + 1)) return EdgeIdle{};
      vx = state.width - 1;
      vy = y - state.top;
      break;
    case EdgeSide::right:
      if (!(x >= state.left + state.width - 1)) return EdgeIdle{};
      vx = 0;
      vy = y - state.top;
      break;
    case EdgeSide::top:
      if (!(y < state.top + 1)) return EdgeIdle{};
      vx = x - state.left;
      vy = state.height - 1;
      break;
    case EdgeSide::bottom:
      if (!(y >= state.top + state.height - 1)) return EdgeIdle{};
      vx = x - state.left;
      vy = 0;
      break;
  }
  state.vx = vx;
  state.vy = vy;
  state.active = true;
  const InputEvent::MoveTo to{ten_thousandths(vx, state.width), ten_thousandths(vy, state.height)};
  return EdgeEnter{InputEvent{to}, state.left + state.width / 2, state.top + state.height / 2};
}

EdgeStep edge_apply_motion(EdgeCrossing& state, std::int32_t dx, std::int32_t dy) {
  if (!state.active) return EdgeIdle{};
  // The sums are 64-bit, so a large 32-bit movement cannot overflow them.
  const std::int64_t nx = state.vx + dx;
  const std::int64_t ny = state.vy + dy;
  bool stays = true;
  switch (state.side) {
    case EdgeSide::left: stays = nx < state.width; break;
    case EdgeSide::right: stays = nx >= 0; break;
    case EdgeSide::top: stays = ny < state.height; break;
    case EdgeSide::bottom: stays = ny >= 0; break;
  }
  if (stays) {
    // Overshoot at the other three edges is dropped, so moving back takes effect at once, while
    // the event still carries the full dx and dy.
    state.vx = clamped(nx, state.width);
    state.vy = clamped(ny, state.height);
    return EdgeForward{InputEvent{InputEvent::Move{dx, dy}}};
  }
  state.active = false;
  // Re-entry one pixel inside the edge, where the entering test is false.
  const auto cx = static_cast<std::int32_t>(clamped(state.vx, state.width));
  const auto cy = static_cast<std::int32_t>(clamped(state.vy, state.height));
  switch (state.side) {
    case EdgeSide::left: return EdgeExit{state.left + 1, state.top + cy};
    // With left = 0 and width = 1920 this gives 1918, and entering needs 1919. The place along the
    // edge is the one held before this last movement.
    case EdgeSide::right: return EdgeExit{state.left + state.width - 2, state.top + cy};
    case EdgeSide::top: return EdgeExit{state.left + cx, state.top + 1};
    case EdgeSide::bottom: return EdgeExit{state.left + cx, state.top + state.height - 2};
  }
  return EdgeIdle{};
}

}  // namespace vhb::feature
