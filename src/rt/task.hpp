#pragma once
// The vocabulary of the async model: every long-lived activity is a coroutine
// on an Asio executor.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

namespace vhb::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

template <class T>
using IoResult = boost::system::result<T>;

}  // namespace vhb::rt
