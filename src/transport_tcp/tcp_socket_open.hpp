#pragma once
// TCP sockets as every transport that rides on TCP opens them: close-on-exec
// from their first moment (Asio would open them without the flag), so no
// child process we start inherits one.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <memory>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "transport/transport_error.hpp"

namespace vhb::transport_tcp {

// Connects to `target` within `limit`; Cancelled when `cancel` fires first.
rt::Task<transport::TransportResult<boost::asio::ip::tcp::socket>> dial_tcp_socket(
    boost::asio::ip::tcp::endpoint target, const rt::CancellationToken& cancel, std::chrono::nanoseconds limit);

// Binds exactly `endpoint` and listens with `backlog`. On Linux a port left
// in TIME_WAIT by closed connections is reused; one still listening is not.
boost::system::result<std::shared_ptr<boost::asio::ip::tcp::acceptor>, boost::system::error_code> open_tcp_acceptor(
    rt::Executor ex, const boost::asio::ip::tcp::endpoint& endpoint, int backlog);

}  // namespace vhb::transport_tcp
