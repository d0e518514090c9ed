/*
 * Runs the pairing responder on one inbound stream and publishes the result as a Paired or
 * PairingFailed node event, holding the node by shared_ptr so that it stays alive across the
 * awaits.
 */
#include "node/pairing_branch.hpp"

#include "node/node.hpp"
#include "pairing/pair_respond.hpp"
#include "pairing/save_paired_device.hpp"

namespace vhb::node {

rt::Task<void> run_pairing_branch(std::shared_ptr<Node> node, std::shared_ptr<transport::Connection> connection,
                                  transport::TransportStream stream) {
  pairing::PairingSide side{node->hello, node->features.services.pairing_prompt, node->advertised_endpoints()};
  auto save = pairing::save_paired_device_to(node->trust);
  auto outcome = co_await pairing::pair_respond(std::move(connection), std::move(stream), node->pending_pairings,
                                                std::move(side), std::move(save));
  if (outcome) {
    // Emitted before the wait below, so the news of the pairing does not depend on when the peer
    // lets go of the stream.
    node->emit(NodeEvent{NodeEvent::Paired{outcome->peer, outcome->sas}});
    // The connection closes after this: not before the peer has written its end.
    co_await pairing::wait_for_stream_let_go(*outcome);
  } else {
    node->emit(NodeEvent{NodeEvent::PairingFailed{outcome.error().display()}});
  }
}

}  // namespace vhb::node
