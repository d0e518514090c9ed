/*
 * Drives the edge-crossing state through tables of steps and checks the returned action and the
 * whole pointer state after each one. Entering happens when the real pointer touches the chosen
 * edge; from then on movements are forwarded and tracked as a virtual pointer in the rectangle's
 * size, until one leads back over the edge it came in by. Steps of a case share one state, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feature/edge_crossing.hpp"

namespace vhb::feature {
namespace {

// May have a negative origin, as for a screen left of or above the primary one.
struct Rect {
  std::int32_t left, top, width, height;
};

// One step of a crossing: entering at a position, or moving by a distance.
struct Step {
  enum Kind : std::uint8_t { enter, motion } kind;
  std::int32_t a, b;
  // Compared whole, so a wrong kind of step and wrong coordinates both fail.
  EdgeStep result;
  std::int64_t vx, vy;  // the virtual pointer afterwards
  bool active;
};

struct Case {
  std::string name;
  Rect rect;
  EdgeSide side;
  std::vector<Step> steps;
};

// Entering sends an absolute position, while later movement goes out as the distances built by
// forward().
InputEvent move_to(std::uint16_t x, std::uint16_t y) { return InputEvent{InputEvent::MoveTo{x, y}}; }
EdgeForward forward(std::int32_t dx, std::int32_t dy) { return EdgeForward{InputEvent{InputEvent::Move{dx, dy}}}; }

TEST(EdgeCrossingTest, EnteringMovingAndComingBack) {
  const Rect hd{0, 0, 1920, 1080};
  // In the first case the pointer enters on the opposite side, at 1919, sent as 1919 * 10000 /
  // 1920 = 9994 rounded down. Moving 100 left gives 1819; 101 right would give 1920, past the last
  // column, so it exits one pixel inside the real edge and leaves the virtual place at 1819.
  // Overshooting any other side is clamped but still forwarded in full.
  const std::vector<Case> cases = {
      {"left edge enters at its place along it",
       hd,
       EdgeSide::left,
       {{Step::enter, 1, 500, EdgeIdle{}, 0, 0, false},
        {Step::enter, 0, 500, EdgeEnter{move_to(9994, 4629), 960, 540}, 1919, 500, true},
        {Step::enter, 0, 500, EdgeIdle{}, 1919, 500, true},
        {Step::motion, -100, 0, forward(-100, 0), 1819, 500, true},
        {Step::motion, 101, 3, EdgeExit{1, 500}, 1819, 500, false},
        {Step::motion, 5, 5, EdgeIdle{}, 1819, 500, false}}},
      {"right edge",
       hd,
       EdgeSide::right,
       {{Step::enter, 1918, 0, EdgeIdle{}, 0, 0, false},
        {Step::enter, 1919, 0, EdgeEnter{move_to(0, 0), 960, 540}, 0, 0, true},
        {Step::motion, 3, 7, forward(3, 7), 3, 7, true},
        {Step::motion, 5000, 0, forward(5000, 0), 1919, 7, true},
        {Step::motion, -1919, 0, forward(-1919, 0), 0, 7, true},
        {Step::motion, 3, 0, forward(3, 0), 3, 7, true},
        {Step::motion, -5, 0, EdgeExit{1918, 7}, 3, 7, false}}},
      {"top edge",
       hd,
       EdgeSide::top,
       {{Step::enter, 700, -40, EdgeEnter{move_to(3645, 9990), 960, 540}, 700, 1079, true},
        {Step::motion, 0, -3000, forward(0, -3000), 700, 0, true},
        {Step::motion, 0, 1079, forward(0, 1079), 700, 1079, true},
        {Step::motion, 0, 1, EdgeExit{700, 1}, 700, 1079, false}}},
      {"bottom edge of a screen left of and above the primary one",
       {-1280, -1024, 1280, 1024},
       EdgeSide::bottom,
       {{Step::enter, -640, -2, EdgeIdle{}, 0, 0, false},
        {Step::enter, -640, -1, EdgeEnter{move_to(5000, 0), -640, -512}, 640, 0, true},
        {Step::motion, 10, 20, forward(10, 20), 650, 20, true},
        {Step::motion, 0, -21, EdgeExit{-630, -2}, 650, 20, false}}},
      {"a pointer beyond the edge touches it; the virtual place is clamped at the first movement",
       hd,
       EdgeSide::left,
       {{Step::enter, -50, 1500, EdgeEnter{move_to(9994, 9990), 960, 540}, 1919, 1500, true},
        {Step::motion, -1, 0, forward(-1, 0), 1918, 1079, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The virtual pointer and the active flag are left at their defaults, which the first idle
    // steps expect to be zero and false.
    EdgeCrossing state{.left = c.rect.left,
                       .top = c.rect.top,
                       .width = c.rect.width,
                       .height = c.rect.height,
                       .side = c.side};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& s = c.steps[i];
      const EdgeStep got = s.kind == Step::enter ? edge_try_enter(state, s.a, s.b) : edge_apply_motion(state, s.a, s.b);
      EXPECT_EQ(got, s.result);
      EXPECT_EQ(state.vx, s.vx);
      EXPECT_EQ(state.vy, s.vy);
      EXPECT_EQ(state.active, s.active);
    }
  }
}

}  // namespace
}  // namespace vhb::feature
