#pragma once
// The libcurl side of the client, kept apart from the coroutine that awaits
// it so that curl's header and Asio's coroutine code never meet in one file.
#include <cstdint>
#include <functional>
#include <memory>

#include "http/client.hpp"

namespace vhb::http::detail {

using Completion = std::function<void(HttpResult<Response>)>;

// Starts `request` on the client's strand; `done` runs there once, with the
// response or the failure. Gives an id for cancel_transfer.
std::uint64_t start_transfer(const std::shared_ptr<Client::Impl>& impl, Request request, Completion done);

// Ends the transfer if it still runs: `done` then gets `cancelled`. Safe from any thread.
void cancel_transfer(const std::shared_ptr<Client::Impl>& impl, std::uint64_t id);

HttpResult<std::shared_ptr<Client::Impl>> make_impl(rt::Executor ex, ClientOptions options);

}  // namespace vhb::http::detail
