// create_pairing_offer, pair_with, respond_pairing and respond_consent.
#include "agent/method_table.hpp"
#include "pairing/pair_initiate.hpp"
#include "pairing/pairing_offer.hpp"
#include "pairing/pairing_qr.hpp"

namespace vhb::agent {

namespace {

// Makes the offer first, then the code, and answers with both. The link and the QR picture are
// encoded from the same offer, and expires_at is that offer's own. When no code can be made the
// offer is not sent back either.
rt::Task<TextResult<PairingOfferInfo>> create_pairing_offer(std::shared_ptr<Agent> agent, req::CreatePairingOffer) {
  const auto offer = agent->node->new_pairing_offer();
  auto code = agent->node->new_pairing_code();
  if (!code) co_return refuse<PairingOfferInfo>(code.error().display());
  co_return reply(PairingOfferInfo{.uri = pairing::encode_pairing_offer(offer),
                                   .svg = pairing::pairing_qr_svg(offer),
                                   .expires_at = offer.expires_at,
                                   .code = std::move(code->code)});
}

// Decodes the link, gathers where to dial, then waits for the pairing to end and answers with the
// device now trusted. The agent pointer lives in the coroutine frame, which keeps the node behind
// the reference below alive across the wait.
rt::Task<TextResult<trust::TrustedDevice>> pair_with(std::shared_ptr<Agent> agent, req::PairWith params) {
  auto offer = pairing::decode_pairing_offer(params.uri);
  // A link that does not decode dials nothing.
  if (!offer) co_return refuse<trust::TrustedDevice>("pairing: " + offer.error().display());
  auto& node = *agent->node;
  pairing::PairingSide side{node.hello, node.features.services.pairing_prompt, node.advertised_endpoints()};
  auto dial = node.peer_endpoints(*offer);  // before the offer moves on
  auto pairing = pairing::pair_initiate(*node.registry, std::move(dial), std::move(*offer), std::move(side), node.trust,
                                        node.pairing_reporter(), node.cancel.child());
  auto paired = co_await std::move(pairing);
  if (!paired) co_return refuse<trust::TrustedDevice>(paired.error().display());
  co_return reply(std::move(*paired));
}

// One body for both kinds of answer. P needs an id and an accept field, and the result of
// respond_consent goes back as JSON for either request, so the two methods cannot drift apart.
template <class P>
rt::Task<TextResult<nlohmann::json>> respond(std::shared_ptr<Agent> agent, P params) {
  co_return json_reply(agent->respond_consent(params.id, params.accept));
}

}  // namespace

void add_pairing_methods(MethodTable& table) {
  table.set<req::CreatePairingOffer>(create_pairing_offer);
  table.set<req::PairWith>(pair_with);
  table.set<req::RespondPairing>(respond<req::RespondPairing>);
  table.set<req::RespondConsent>(respond<req::RespondConsent>);
}

}  // namespace vhb::agent
