#pragma once
// Tests over the in-memory stack on the test clock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "testing/drive.hpp"
#include "transport_webrtc/memory_stack.hpp"

namespace vhb::transport_webrtc {

struct MemoryStackTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  MemoryPeerPair pair = make_memory_peer_pair();

  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on(ioc, clock, std::move(t));
  }
};

}  // namespace vhb::transport_webrtc
