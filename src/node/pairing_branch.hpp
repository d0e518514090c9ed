#pragma once
// The pairing purpose of an inbound connection: the pairing responder on the
// connection's first stream, its outcome published as a node event.
#include <memory>

#include "rt/task.hpp"
#include "transport/transport.hpp"

namespace vhb::node {

class Node;

rt::Task<void> run_pairing_branch(std::shared_ptr<Node> node, std::shared_ptr<transport::Connection> connection,
                                  transport::TransportStream stream);

}  // namespace vhb::node
