#pragma once
// What the sending, the receiving and the placing of a folder sync share:
// the errors of file steps, the error reply, and the staging name.
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include "protocol/error_payload.hpp"
#include "rt/worker_pool.hpp"
#include "session/extended_error.hpp"
#include "session/session_stream.hpp"
#include "sync/sync_exchange.hpp"

namespace vhb::sync {

session::ExtendedError io_error(const SyncIoError& e);
session::ExtendedError task_failed();
// The error reply; the text is owned by the call, whatever the caller built it from.
rt::Task<void> refuse(session::SessionStream& stream, protocol::ErrorCode code, std::string message);
// Where a received file waits beside its destination before it takes its place.
std::filesystem::path staging_path(const std::filesystem::path& destination);

// Runs a file step that gives a SyncIoResult on the pool; an Io error, or the task's failure.
template <class F>
rt::Task<session::ExtendedResult<typename std::invoke_result_t<F&>::value_type>> on_pool(const SyncContext& ctx, F fn) {
  using Out = session::ExtendedResult<typename std::invoke_result_t<F&>::value_type>;
  auto running = rt::run_blocking(ctx.pool, std::move(fn), ctx.cancel);
  auto ran = co_await std::move(running);
  if (!ran) co_return Out(task_failed());
  if (!*ran) co_return Out(io_error(ran->error()));
  if constexpr (std::is_void_v<typename Out::value_type>) {
    co_return Out();
  } else {
    co_return Out(std::move(**ran));
  }
}

}  // namespace vhb::sync
