/*
 * Starts a coroutine detached from its caller; the completion handler passes its failure on unless
 * it is an abort.
 */
#include "rt/spawn_unjoined.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>

#include "rt/spawn.hpp"

namespace vhb::rt {

void spawn_unjoined(Executor ex, Task<void> task) {
  boost::asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr e) {
    // A null e means the task returned normally.
    if (e && !is_abort(e)) detail::report_task_failure(e);
  });
}

}  // namespace vhb::rt
