// Two untrusted nodes over TCP on loopback pair: the host shows an offer or
// a six-digit code, the joiner starts the pairing with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "identity/public_key.hpp"
#include "node/tests/node_fixture.hpp"
#include "pairing/pair_initiate.hpp"
#include "pairing/pairing_code.hpp"
#include "testing/drive.hpp"
#include "trust/grant.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;

class Pairing : public ::testing::Test {
 protected:
  void start(bool host_answer = true, bool joiner_answer = true) {
    host.prompt = std::make_shared<ScriptedPairingPrompt>(host_answer);
    joiner.prompt = std::make_shared<ScriptedPairingPrompt>(joiner_answer);
    ASSERT_EQ(host.start(ioc), std::nullopt);
    ASSERT_EQ(joiner.start(ioc), std::nullopt);
    host_events = host.node->subscribe();
    joiner_events = joiner.node->subscribe();
  }
  void TearDown() override {
    for (auto* n : {&host, &joiner}) {
      if (n->node) testing::block_on_real(ioc, shutdown_node(*n->node));
    }
  }

  // What the local API's pair_with does on the joining node.
  boost::system::result<trust::TrustedDevice, pairing::PairInitiateError> join(pairing::PairingOfferPayload offer) {
    auto& node = *joiner.node;
    pairing::PairingSide side{node.hello, joiner.prompt, node.advertised_endpoints()};
    auto dial = node.peer_endpoints(offer);
    return testing::block_on_real(ioc, pairing::pair_initiate(*node.registry, std::move(dial), std::move(offer),
                                                              std::move(side), node.trust, node.pairing_reporter()));
  }
  // The first pairing event each side published.
  std::string outcome_of(rt::BroadcastReceiver<NodeEvent>& events) {
    std::string found;
    testing::run_until_real(ioc, [&] {
      for (const auto& e : drain(events)) {
        if (std::holds_alternative<NodeEvent::Paired>(e.value) ||
            std::holds_alternative<NodeEvent::PairingFailed>(e.value)) {
          if (found.empty()) found = node_event_text(e);
        }
      }
      return !found.empty();
    });
    return found;
  }
  void expect_paired(const std::string& event, const identity::DeviceInfo& peer, const std::string& sas) {
    EXPECT_NE(event.find(R"("device":{"created_at":)"), std::string::npos) << event;
    EXPECT_NE(event.find(R"("device_id":")" + identity::encode_device_id(peer.device_id) + "\""), std::string::npos)
        << event;
    EXPECT_NE(event.find(R"("event":"paired","sas":")" + sas + "\""), std::string::npos) << event;
  }

  boost::asio::io_context ioc;
  TestNode host{"host"};
  TestNode joiner{"joiner"};
  rt::BroadcastReceiver<NodeEvent> host_events;
  rt::BroadcastReceiver<NodeEvent> joiner_events;
};

TEST_F(Pairing, FromALinkBothConfirmTheSameCodeAndTrustEachOther) {
  start();
  const std::string link = pairing::encode_pairing_offer(host.node->new_pairing_offer());
  auto offer = pairing::decode_pairing_offer(link);
  ASSERT_TRUE(offer);
  auto paired = join(*offer);
  ASSERT_TRUE(paired) << paired.error().display();
  EXPECT_EQ(paired->info.device_id, host.info.device_id);

  const std::string sas = joiner.prompt->last_sas();
  EXPECT_TRUE(std::regex_match(sas, std::regex("[0-9]{3} [0-9]{3}"))) << sas;
  EXPECT_EQ(host.prompt->last_sas(), sas);
  expect_paired(outcome_of(host_events), joiner.info, sas);
  expect_paired(outcome_of(joiner_events), host.info, sas);

  auto at_host = host.node->trust.get(joiner.info.device_id);
  ASSERT_TRUE(at_host);
  EXPECT_EQ(at_host->grants, trust::default_grants());
  EXPECT_EQ(at_host->endpoints, std::vector<transport::PeerEndpoint>{joiner.tcp_endpoint()});
  auto at_joiner = joiner.node->trust.get(host.info.device_id);
  ASSERT_TRUE(at_joiner);
  EXPECT_EQ(at_joiner->grants, trust::default_grants());
  EXPECT_EQ(at_joiner->endpoints, std::vector<transport::PeerEndpoint>{host.tcp_endpoint()});

  // Paired devices reach each other's sessions from now on.
  auto session = testing::block_on_real(ioc, joiner.node->connect_for_feature(host.info.device_id, Capability::Url));
  EXPECT_TRUE(session) << session.error().display();

  // The offer was single use. The host gives a joiner with an unknown id no
  // answer, only the end of the stream; its own event names the cause.
  auto again = join(*offer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "pairing: session: stream truncated before authenticated end");
  EXPECT_EQ(outcome_of(host_events), R"({"event":"pairing_failed","reason":"unknown or already used pairing code"})");
  EXPECT_EQ(host.node->trust.list().size(), 1u);
}

TEST_F(Pairing, FromASixDigitCode) {
  start();
  auto code = host.node->new_pairing_code();
  ASSERT_TRUE(code) << code.error().display();
  ASSERT_TRUE(std::regex_match(code->code, std::regex("[0-9]{3} [0-9]{3}"))) << code->code;
  const std::string digits = code->code.substr(0, 3) + code->code.substr(4);
  auto invitation = pairing::code_invitation(host.info.device_id, digits, {host.tcp_endpoint()});
  ASSERT_TRUE(invitation);
  auto paired = join(*invitation);
  ASSERT_TRUE(paired) << paired.error().display();
  EXPECT_EQ(host.prompt->last_sas(), joiner.prompt->last_sas());
  expect_paired(outcome_of(host_events), joiner.info, joiner.prompt->last_sas());
  EXPECT_TRUE(host.node->trust.get(joiner.info.device_id));
  EXPECT_TRUE(joiner.node->trust.get(host.info.device_id));
}

TEST_F(Pairing, CodeThatWasNeverShownIsUnknownAndLeavesNoTrust) {
  start();
  auto invitation = pairing::code_invitation(host.info.device_id, "000000", {host.tcp_endpoint()});
  ASSERT_TRUE(invitation);
  auto refused = join(*invitation);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "pairing: session: stream truncated before authenticated end");
  EXPECT_EQ(outcome_of(host_events), R"({"event":"pairing_failed","reason":"unknown or already used pairing code"})");
  EXPECT_TRUE(host.node->trust.list().empty());
  EXPECT_TRUE(joiner.node->trust.list().empty());
}

TEST_F(Pairing, HostThatDeclinesPublishesTheLocalDecline) {
  start(/*host_answer=*/false);
  auto offer = host.node->new_pairing_offer();
  auto refused = join(offer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(outcome_of(host_events), R"({"event":"pairing_failed","reason":"pairing declined locally"})");
  EXPECT_TRUE(host.node->trust.list().empty());
  EXPECT_TRUE(joiner.node->trust.list().empty());
}

TEST_F(Pairing, FingerprintOutsideTheOrganisationsListIsDeclinedWithoutAsking) {
  testing::write_file(host.dir / "policy.json", R"({"allowed_fingerprints":["0000:0000:0000:0000"]})");
  ::setenv("VHB_POLICY_FILE", (host.dir / "policy.json").string().c_str(), 1);
  host.prompt = std::make_shared<ScriptedPairingPrompt>(true);
  const auto started = host.start(ioc);
  ::unsetenv("VHB_POLICY_FILE");
  ASSERT_EQ(started, std::nullopt);
  ASSERT_EQ(joiner.start(ioc), std::nullopt);
  host_events = host.node->subscribe();
  auto refused = join(host.node->new_pairing_offer());
  ASSERT_FALSE(refused);
  EXPECT_EQ(outcome_of(host_events), R"({"event":"pairing_failed","reason":"pairing declined locally"})");
  EXPECT_EQ(host.prompt->asked(), 0u);
  EXPECT_TRUE(host.node->trust.list().empty());
}

// A device's own link pasted into its own dialog (or its own code typed)
// would reach its own listener: both ends of the handshake are this device,
// its user is asked to compare a code with itself and it comes to trust
// itself. It is refused before anything is dialled, and the offer stays
// usable for the device it was meant for.
TEST_F(Pairing, OwnLinkOrCodeIsRefusedWithoutDiallingAndStaysUsable) {
  start();
  auto code = joiner.node->new_pairing_code();
  ASSERT_TRUE(code) << code.error().display();
  const std::string digits = code->code.substr(0, 3) + code->code.substr(4);
  auto own_code = pairing::code_invitation(joiner.info.device_id, digits, {joiner.tcp_endpoint()});
  ASSERT_TRUE(own_code);
  const struct {
    const char* what;
    pairing::PairingOfferPayload invitation;
  } cases[] = {
      {"link", *pairing::decode_pairing_offer(pairing::encode_pairing_offer(joiner.node->new_pairing_offer()))},
      {"code", *own_code},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = join(c.invitation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "pairing: this pairing offer is this device's own: use it on the other device");
    EXPECT_EQ(joiner.prompt->asked(), 0u);
    EXPECT_TRUE(joiner.node->trust.list().empty());
  }
  // Neither entry was taken: nothing reached the listener.
  EXPECT_EQ(joiner.node->pending_pairings.size(), 2u);
  for (const auto& e : drain(joiner_events)) EXPECT_EQ(node_event_text(e).find("pairing"), std::string::npos);

  // The same offer still pairs the other device.
  auto& node = *host.node;
  pairing::PairingSide side{node.hello, host.prompt, node.advertised_endpoints()};
  auto paired = testing::block_on_real(
      ioc, pairing::pair_initiate(*node.registry, node.peer_endpoints(cases[0].invitation), cases[0].invitation,
                                  std::move(side), node.trust, node.pairing_reporter()));
  ASSERT_TRUE(paired) << paired.error().display();
  EXPECT_EQ(paired->info.device_id, joiner.info.device_id);
}

TEST_F(Pairing, PeerEndpointsPutWhatDiscoverySawFirstAndTheHintsOnce) {
  start();
  auto offer = host.node->new_pairing_offer();
  // Nothing discovered: the hints alone, without duplicates.
  offer.hints.push_back(offer.hints.front());
  EXPECT_EQ(joiner.node->peer_endpoints(offer), std::vector<transport::PeerEndpoint>{host.tcp_endpoint()});
  // Seen by discovery: its endpoints first; a hint equal to one of them is not repeated.
  discovery::BeaconRecord seen;
  seen.device_id = identity::device_id_from_public_key(offer.host_key);
  seen.name = "host";
  seen.tcp_port = 4000;
  joiner.node->discovery->observe(seen, boost::asio::ip::make_address("10.9.8.7"), discovery::DiscoverySource::Beacon);
  const auto endpoints = joiner.node->peer_endpoints(offer);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(transport::to_string(endpoints[0]), "tcp://10.9.8.7:4000");
  EXPECT_EQ(endpoints[1], host.tcp_endpoint());
}

}  // namespace
}  // namespace vhb::node::test
