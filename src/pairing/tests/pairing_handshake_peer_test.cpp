// The pairing handshake against an independent Noise implementation
// (dissononce under /usr/bin/python3) over loopback TCP, in both roles; the
// pre-shared key and the SAS are checked with b3sum's key derivation.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "pairing/pairing_handshake.hpp"
#include "pairing/pairing_keys.hpp"
#include "pairing/tests/pairing_test_support.hpp"
#include "wire/constants.hpp"
#include "session/capabilities.hpp"
#include "testing/child_process.hpp"
#include "testing/process.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

namespace vhb::pairing {
namespace {

using boost::asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

const std::string kPeerScript = testing::source_file("src/pairing/tests/pairing_peer.py").string();

// `b3sum --derive-key <context>` over the bytes, as hex.
std::string b3sum_derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  // No file is named, so b3sum hashes its standard input, and --no-names keeps the output to the
  // hex digest and a newline.
  const auto result = vhb::testing::run_process({"b3sum", "--derive-key", std::string(context), "--no-names"},
                                                std::string(material.begin(), material.end()));
  if (result.exit_code != 0) throw std::runtime_error("b3sum: " + result.err);
  // The default digest is 32 bytes, hence 64 hex digits; the cut drops the newline.
  return result.out.substr(0, 64);
}

// The SAS from b3sum's output: the first 4 bytes, big endian, mod 1,000,000.
std::string sas_from_b3sum(std::string_view derived) {
  // Eight hex digits are four bytes, and hex text has the most significant digit first, so this
  // reads them big endian. The largest value still fits 32 bits.
  const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(std::string(derived.substr(0, 8)), nullptr, 16));
  // For n = 4,294,967,295 the remainder is 967,295, which gives "967 295". The second group can
  // use n % 1000 directly because 1000 divides 1,000,000. Both groups are padded with zeros to
  // three digits.
  return fmt::format("{:03} {:03}", n % 1'000'000 / 1000, n % 1000);
}

// Both ends' view of one handshake: our result, and the JSON the peer printed. ours stays empty if
// our coroutine never got a result from the handshake, which is different from a handshake that
// returned an error.
struct PeerRun {
  std::optional<PairingResult<PairingChannel>> ours;
  nlohmann::json theirs;
};

enum class Role { OursResponds, OursInitiates };

// Holds two devices with their own identities and a fixed id and secret. Tests vary only the psk
// given to the peer and the host key our initiator expects, so a failure can be traced to one of
// the two.
struct HandshakePeerTest : ::testing::Test {
  boost::asio::io_context ioc;
  test::Device ours = test::make_device("Desk PC");
  test::Device python = test::make_device("Python peer");
  Bytes id = Bytes(kPairingIdSize, 0x5A);
  Bytes secret = Bytes(kPairingSecretSize, 0xC3);

  std::string hello_of(const test::Device& d) {
    auto encoded = protocol::encode_hello(protocol::build_local_hello(d.info(), session::local_capabilities()));
    if (!encoded) throw std::runtime_error(encoded.error().display());
    return testing::to_hex(*encoded);
  }

  // One handshake: the Python peer in the other role with `psk`; our side
  // keyed by `secret`, and as initiator expecting `host_key`.
  PeerRun run_against_python(Role role, const std::string& psk, identity::PublicKey host_key) {
    // Port 0 lets the system pick a free port. The acceptor listens before the child starts, so
    // the child can connect at once. Our side accepts the TCP connection in both roles; the role
    // decides only who opens the Noise handshake.
    tcp::acceptor acceptor(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    // Label followed by id, built by hand rather than with pairing_prologue, so that a change in
    // our own layout shows up as a failed handshake with the peer.
    Bytes prologue(wire::kPairingLabel.begin(), wire::kPairingLabel.end());
    prologue.insert(prologue.end(), id.begin(), id.end());
    vhb::testing::ChildProcess peer(
        {vhb::testing::kSystemPython, kPeerScript, "--role", role == Role::OursResponds ? "initiator" : "responder",
         "--port", std::to_string(acceptor.local_endpoint().port()), "--static",
         testing::to_hex(python.identity.secret.span()), "--psk", psk, "--prologue", testing::to_hex(prologue), "--id",
         testing::to_hex(id), "--hello", hello_of(python)});
    if (!peer.started()) throw std::runtime_error(peer.start_error());

    PeerRun run;
    // The coroutine uses locals of this method by reference and the closure itself, so both must
    // outlive it. They do, because block_on_real below runs it before the method returns.
    auto ours_side = [&]() -> rt::Task<void> {
      tcp::socket socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
      mux::Pipe pipe = transport_tcp::split_socket(std::move(socket));
      transport::TransportStream stream{std::move(pipe.reader), std::move(pipe.writer), 0};
      if (role == Role::OursResponds) {
        // The initiator's first bytes are a 5-byte preface and the 16-byte id, 21 in all. They are
        // consumed here because the responder function takes the id as an argument and expects the
        // stream to stand right after them.
        std::array<std::uint8_t, 21> opening{};
        const std::span<std::uint8_t> opening_span(opening);
        auto read = co_await rt::read_exact(*stream.reader, opening_span);
        EXPECT_TRUE(read);
        const std::array<std::uint8_t, 5> preface = {'V', 'H', 'B', 1, 2};
        EXPECT_TRUE(std::equal(preface.begin(), preface.end(), opening.begin()));
        EXPECT_TRUE(std::equal(id.begin(), id.end(), opening.begin() + 5));
        auto responding = respond_pairing_handshake(std::move(stream), id, secret, *ours.config);
        run.ours = co_await std::move(responding);
      } else {
        PairingOfferPayload offer;
        offer.v = kOfferVersion;
        offer.id = id;
        offer.secret.assign(secret);
        // The key our initiator insists on. It need not be the peer's real one, which is how the
        // mismatch test provokes its error.
        offer.host_key = host_key;
        auto initiating = initiate_pairing_handshake(std::move(stream), offer, *ours.config);
        run.ours = co_await std::move(initiating);
      }
    };
    vhb::testing::block_on_real(ioc, ours_side(), std::chrono::seconds(30));
    // Our side is done with the socket; the peer sees its end.
    const auto finished = peer.wait(std::chrono::seconds(30));
    // The peer exits with 0 even when the handshake fails and reports the failure as "error" in
    // its JSON. Another exit code therefore means the script itself broke.
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    run.theirs = nlohmann::json::parse(finished.out);
    return run;
  }

  // The checks run from the outside in: a result exists, it is a success, and the peer saw no
  // error. Only then is the channel read. A failed ASSERT leaves this helper only, not the calling
  // test.
  void expect_same_handshake(const PeerRun& run) {
    ASSERT_TRUE(run.ours);
    ASSERT_TRUE(*run.ours) << run.ours->error().display();
    ASSERT_FALSE(run.theirs.contains("error")) << run.theirs.dump();
    const PairingChannel& channel = **run.ours;
    const std::string hash = run.theirs["handshake_hash"];
    EXPECT_EQ(testing::to_hex(channel.handshake_hash.span()), hash);
    EXPECT_EQ(channel.peer.device, python.info());
    EXPECT_EQ(run.theirs["remote_static"], testing::to_hex(ours.info().public_key));
    // This is our own hello as it arrived at the other end, so it must decode to exactly what our
    // side builds for itself.
    auto their_view = protocol::decode_hello(testing::from_hex(run.theirs["payload_received"].get<std::string>()));
    ASSERT_TRUE(their_view);
    EXPECT_EQ(*their_view, protocol::build_local_hello(ours.info(), session::local_capabilities()));
    // "ddd ddd" from b3sum's derivation over the hash.
    const std::string expected_sas = sas_from_b3sum(b3sum_derive_key(wire::kSasLabel, testing::from_hex(hash)));
    EXPECT_EQ(channel.sas, expected_sas);
    // The hash here comes from the peer, so the SAS is checked both as stored in the channel and
    // as derived from the other side's value.
    EXPECT_EQ(derive_sas(testing::from_hex(hash)), expected_sas);
  }
};

TEST_F(HandshakePeerTest, KeyDerivationsAgreeWithB3sum) {
  const auto psk = derive_pairing_psk(secret);
  EXPECT_EQ(testing::to_hex(psk.span()), b3sum_derive_key(wire::kPairingLabel, secret));
  const Bytes prologue = pairing_prologue(id);
  // 14 bytes of label and 16 of id make 30.
  ASSERT_EQ(prologue.size(), 30u);
  EXPECT_EQ(std::string(prologue.begin(), prologue.begin() + 14), wire::kPairingLabel);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), prologue.begin() + 14));
  EXPECT_EQ(sas_text(42'917), "042 917");
  EXPECT_EQ(sas_text(5), "000 005");
  EXPECT_EQ(sas_text(999'999), "999 999");
}

TEST_F(HandshakePeerTest, OursRespondsToAPythonInitiator) {
  // In this role the host key argument is not read; a responder has no offer to compare with.
  expect_same_handshake(
      run_against_python(Role::OursResponds, b3sum_derive_key(wire::kPairingLabel, secret), ours.info().public_key));
}

TEST_F(HandshakePeerTest, OursInitiatesToAPythonResponder) {
  expect_same_handshake(
      run_against_python(Role::OursInitiates, b3sum_derive_key(wire::kPairingLabel, secret), python.info().public_key));
}

TEST_F(HandshakePeerTest, AWrongKeyOnEitherSideStopsTheHandshake) {
  // The peer's psk comes from bytes of 0x3C while our side still uses 0xC3, so the secret is the
  // only thing that differs.
  const std::string wrong_psk = b3sum_derive_key(wire::kPairingLabel, Bytes(kPairingSecretSize, 0x3C));
  const auto responded = run_against_python(Role::OursResponds, wrong_psk, ours.info().public_key);
  ASSERT_TRUE(responded.ours && !*responded.ours);
  EXPECT_EQ(responded.ours->error().display(), "pairing secret mismatch");

  // Here the psk is right, but our initiator expects our own key where the peer presents the
  // Python device's. The host key check is thus the one that must stop the handshake, and the peer
  // is left without its last message.
  const auto initiated =
      run_against_python(Role::OursInitiates, b3sum_derive_key(wire::kPairingLabel, secret), ours.info().public_key);
  ASSERT_TRUE(initiated.ours && !*initiated.ours);
  EXPECT_EQ(initiated.ours->error().kind(), PairingError::Kind::HostKeyMismatch);
  EXPECT_TRUE(initiated.theirs.contains("error")) << "no message 3: " << initiated.theirs.dump();
}

}  // namespace
}  // namespace vhb::pairing
