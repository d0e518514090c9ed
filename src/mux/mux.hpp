#pragma once
// The stream multiplexer: many flow-controlled byte streams over one ordered
// byte pipe (TCP after its preface, a USB forward, a WebRTC data channel),
// seen by its users as a Connection.
#include <memory>

#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::mux {

struct Pipe {
  std::unique_ptr<rt::AsyncReader> reader;
  std::unique_ptr<rt::AsyncWriter> writer;
};

// Starts the multiplexer's reader and writer tasks on `ex` and gives the
// connection. The dialing side opens odd stream ids, the accepting side even ones.
std::shared_ptr<transport::Connection> start(rt::Executor ex, Pipe pipe, bool dialer, transport::PeerEndpoint remote,
                                             transport::TransportKind kind);

}  // namespace vhb::mux
