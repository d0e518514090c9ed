#pragma once
// Running coroutines to completion in tests, under the test clock or real time.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "rt/clock.hpp"
#include "rt/spawn.hpp"

namespace vhb::testing {

// Runs `ioc` until `done()` holds. Whenever nothing is ready to run, the test
// clock jumps to its next timer; with `real_grace` > 0 it first waits that long
// for real I/O (sockets) before moving virtual time, and while calls are on a
// worker pool (rt::run_blocking) it waits for them instead. Gives false when
// nothing can make progress any more or `max_virtual` of virtual time has passed.
bool run_until(boost::asio::io_context& ioc, rt::TestClock& clock, const std::function<bool()>& done,
               rt::Duration max_virtual = std::chrono::hours(24),
               std::chrono::milliseconds real_grace = std::chrono::milliseconds(0));

// Runs what is ready now, and what the blocking calls in flight hand back,
// until nothing is left to run; the test clock does not move. Gives the
// number of handlers run.
std::size_t run_ready(boost::asio::io_context& ioc);

// Runs `ioc` in real time until `done()` holds or `timeout` passes.
bool run_until_real(boost::asio::io_context& ioc, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Spawns `task` and drives it to its end under the test clock; throws when it cannot finish.
template <class T>
T block_on(boost::asio::io_context& ioc, rt::TestClock& clock, rt::Task<T> task,
           std::chrono::milliseconds real_grace = std::chrono::milliseconds(0)) {
  auto h = rt::spawn(ioc.get_executor(), std::move(task));
  if (!run_until(
          ioc, clock, [&] { return h.is_finished(); }, std::chrono::hours(24), real_grace))
    throw std::runtime_error("block_on: the task cannot finish");
  std::optional<typename rt::TaskHandle<T>::JoinResult> r;
  auto j = rt::spawn(ioc.get_executor(),
                     [](rt::TaskHandle<T> h, auto* out) -> rt::Task<void> { out->emplace(co_await h.join()); }(h, &r));
  run_until(ioc, clock, [&] { return j.is_finished(); });
  if (!r || !*r) {
    if (auto e = h.exception()) std::rethrow_exception(e);
    throw std::runtime_error("block_on: the task was aborted");
  }
  if constexpr (!std::is_void_v<T>) return std::move(**r);
}

// The same in real time.
template <class T>
T block_on_real(boost::asio::io_context& ioc, rt::Task<T> task,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto h = rt::spawn(ioc.get_executor(), std::move(task));
  if (!run_until_real(
          ioc, [&] { return h.is_finished(); }, timeout))
    throw std::runtime_error("block_on_real: timed out");
  std::optional<typename rt::TaskHandle<T>::JoinResult> r;
  auto j = rt::spawn(ioc.get_executor(),
                     [](rt::TaskHandle<T> h, auto* out) -> rt::Task<void> { out->emplace(co_await h.join()); }(h, &r));
  run_until_real(ioc, [&] { return j.is_finished(); });
  if (!r || !*r) {
    if (auto e = h.exception()) std::rethrow_exception(e);
    throw std::runtime_error("block_on_real: the task was aborted");
  }
  if constexpr (!std::is_void_v<T>) return std::move(**r);
}

}  // namespace vhb::testing
