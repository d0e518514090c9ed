/*
 * Fixture for coroutine tests: run and run_until step one shared io_context and test clock until a
 * result or a condition is there.
 */
#pragma once
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::rt {

// A single-threaded context under the test clock.
struct RtTest : ::testing::Test {
  boost::asio::io_context ioc;
  TestClock clock;
  // Must stay below clock: members initialise in declaration order and go in reverse.
  ScopedClock use_clock{clock};
  Executor ex() { return ioc.get_executor(); }
  template <class T>
  T run(Task<T> t) {
    return vhb::testing::block_on(ioc, clock, std::move(t));
  }
  bool run_until(const std::function<bool()>& done) { return vhb::testing::run_until(ioc, clock, done); }
};

}  // namespace vhb::rt
