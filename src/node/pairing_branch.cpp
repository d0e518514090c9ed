#include "node/pairing_branch.hpp"

#include "node/node.hpp"

namespace vhb::node {

rt::Task<void> run_pairing_branch(std::shared_ptr<Node> node, std::shared_ptr<transport::Connection> connection,
                                  transport::TransportStream stream) {
  (void)node;
  (void)connection;
  (void)stream;
  co_return;
}

}  // namespace vhb::node
