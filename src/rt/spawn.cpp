/*
 * Tells aborted tasks from failed ones and logs failures, rethrowing the stored exception each
 * time to learn its type.
 */
#include "rt/spawn.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "log/log.hpp"

namespace vhb::rt {

bool is_abort(std::exception_ptr e) {
  try {
    // `e` must not be null: rethrowing a null pointer is undefined.
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

namespace detail {

void report_task_failure(std::exception_ptr e) {
  // Kept for exceptions not derived from std::exception.
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    what = err.what();
  } catch (...) {
  }
  VHB_LOG_ERROR("vhb_rt", "task ended by an exception", log::field("error", what));
}

}  // namespace detail
}  // namespace vhb::rt
