// Runs handshakes against an independent implementation: dissononce under
// /usr/bin/python3, talking to us over a loopback TCP connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.hpp"
#include "noise/handshake_state.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"
#include "testing/paths.hpp"
#include "noise/tests/random_key.hpp"

namespace vhb::noise {
namespace {

using test::random_key;
using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Limit for a single poll, in milliseconds. A transfer that arrives in several pieces starts a new
// 30 s for each piece, so this does not bound a whole frame or test.
constexpr int kIoTimeoutMs = 30'000;
const std::string kPeerScript = testing::source_file("src/noise/tests/dissononce_peer.py").string();

// Owns one descriptor and closes it at scope end; a negative value means there is nothing to
// close. Copying is deleted because two owners would close the same number twice, and the second
// close could hit a descriptor opened in between.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// True means poll reported something for the descriptor, which includes a hangup or an error, so
// the caller must still check the send, recv or accept that follows. A timeout gives 0 and a
// failed poll gives -1; both come back as false.
bool wait_for(int fd, short events) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  return ::poll(&p, 1, kIoTimeoutMs) == 1;
}

// TCP may take only part of the buffer in one call, so the span is cut from the front by what was
// sent until it is empty. An empty span succeeds without touching the socket.
bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    // With MSG_NOSIGNAL a peer that has gone away shows up as an error here. Without it SIGPIPE
    // would by default kill the whole test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Fills the whole of out or fails. A recv of 0 means the peer closed its end, which counts as
// failure even when some bytes have already arrived.
bool recv_exact(int fd, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (!wait_for(fd, POLLIN)) return false;
    const ssize_t n = ::recv(fd, out.data(), out.size(), 0);
    if (n <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A frame is a two-byte length, high byte first, followed by the body: 300 bytes go out as 0x01
// 0x2c and then the body. The body must not exceed 65535 bytes, the most the prefix can express,
// which is also the limit for a handshake message.
bool send_frame(int fd, std::span<const std::uint8_t> body) {
  const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(body.size() >> 8),
                                           static_cast<std::uint8_t>(body.size() & 0xff)};
  return send_all(fd, length) && send_all(fd, body);
}

// Reverses send_frame: prefix 0x01 0x2c gives 1 * 256 + 44 = 300 bytes to read. A zero length
// gives an empty body, which differs from nullopt, the sign of a timeout, an error or a closed
// connection.
std::optional<Bytes> recv_frame(int fd) {
  std::array<std::uint8_t, 2> length{};
  if (!recv_exact(fd, length)) return std::nullopt;
  Bytes body(static_cast<std::size_t>(length[0]) << 8 | length[1]);
  if (!recv_exact(fd, body)) return std::nullopt;
  return body;
}

// The peer runs on its own thread, since run_process waits for its end.
// Leaving a test early closes our sockets first, so the peer sees the end of
// the connection and stops before it is waited for here.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv)
      : thread_([this, argv = std::move(argv)] {
          result_ = vhb::testing::run_process(argv, {}, std::chrono::seconds(60));
        }) {}
  // Destroying a thread that is still joinable would terminate the program, so a test that returns
  // before wait() joins here.
  ~PeerProcess() {
    if (thread_.joinable()) thread_.join();
  }
  // The thread's lambda holds this object's address and writes into it, so the object must stay
  // where it was built.
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The join is what makes reading result_ correct, as the thread writes it without a lock. A
  // second call finds nothing to join and returns the same result; the reference lives as long as
  // this object.
  const vhb::testing::ProcessResult& wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // Must stay declared before thread_: members are built in this order, and the thread may write
  // the result as soon as it starts.
  vhb::testing::ProcessResult result_;
  std::thread thread_;
};

struct Case {
  const char* protocol;
  Role our_role;
};

// Cuts the pattern out of the protocol name. In "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s" the
// pattern starts at 6 and the next underscore is at 12, so six characters, "XXpsk3", are kept. The
// role suffix keeps the two cases of one pattern apart, as gtest requires unique names.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string protocol = info.param.protocol;
  const std::string pattern = protocol.substr(6, protocol.find('_', 6) - 6);
  return pattern + (info.param.our_role == Role::Initiator ? "_WeInitiate" : "_WeRespond");
}

class AgainstDissononce : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Patterns, AgainstDissononce,
                         ::testing::Values(Case{"Noise_XX_25519_ChaChaPoly_BLAKE2s", Role::Initiator},
                                           Case{"Noise_XX_25519_ChaChaPoly_BLAKE2s", Role::Responder},
                                           Case{"Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s", Role::Initiator},
                                           Case{"Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s", Role::Responder},
                                           Case{"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", Role::Initiator},
                                           Case{"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", Role::Responder}),
                         case_name);

TEST_P(AgainstDissononce, HandshakeHashSplitAndTransportMatch) {
  const Case c = GetParam();
  const std::string protocol = c.protocol;
  // Matches XX and XXpsk3 alike; NNpsk0 has no static keys on either side.
  const bool statics = protocol.find("_XX") != std::string::npos;
  const bool psk = protocol.find("psk") != std::string::npos;
  const bool we_initiate = c.our_role == Role::Initiator;
  const Bytes our_static = random_key();
  const Bytes peer_static = random_key();
  const Bytes shared_psk = random_key();
  const Bytes prologue = bytes_of("vhb noise interop");

  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.fd(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so parallel runs do not collide. getsockname below
  // reads the chosen port back into address for the peer's command line.
  address.sin_port = 0;
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the peer is launched, so its connect finds an open port however
  // quickly it comes up.
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  socklen_t address_length = sizeof address;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &address_length), 0);

  std::vector<std::string> argv = {vhb::testing::kSystemPython,
                                   kPeerScript,
                                   "--protocol",
                                   protocol,
                                   "--role",
                                   we_initiate ? "responder" : "initiator",
                                   "--port",
                                   std::to_string(ntohs(address.sin_port)),
                                   "--prologue",
                                   to_hex(prologue)};
  // Keys are passed only where the pattern uses them. Both private keys are made here, so the
  // public keys each side reports can be checked at the end.
  if (statics) {
    argv.insert(argv.end(), {"--static", to_hex(peer_static)});
  }
  if (psk) {
    argv.insert(argv.end(), {"--psk", to_hex(shared_psk)});
  }
  // Declared before connection, so an early return closes the connection first and only then joins
  // the peer's thread.
  PeerProcess peer(argv);

  // accept4 alone would block forever if the script died on startup; the poll turns that into a
  // test failure.
  ASSERT_TRUE(wait_for(listener.fd(), POLLIN)) << "the peer did not connect";
  Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(connection.fd(), 0);

  auto state = HandshakeState::create({.protocol_name = protocol,
                                       .role = c.our_role,
                                       .prologue = prologue,
                                       .local_static_private = statics ? our_static : Bytes{},
                                       .psk = psk ? shared_psk : Bytes{}});
  ASSERT_TRUE(state) << state.error().display();

  std::vector<std::string> we_received;  // frames from the peer, hex
  std::vector<std::string> payloads_we_sent;
  std::size_t index = 0;
  // The index counts messages of both directions, and both sides put it in their payloads. When we
  // respond, the peer's first payload is "python-msg-0" and our answer is "cpp-msg-1".
  while (!state->is_finished()) {
    if (state->is_write_turn()) {
      const Bytes payload = bytes_of("cpp-msg-" + std::to_string(index));
      auto message = state->write_message(payload);
      ASSERT_TRUE(message) << message.error().display();
      ASSERT_TRUE(send_frame(connection.fd(), *message));
      payloads_we_sent.push_back(to_hex(payload));
    } else {
      auto frame = recv_frame(connection.fd());
      ASSERT_TRUE(frame) << "no handshake message from the peer";
      // The frame is kept as it came off the wire, to be compared with the peer's own list of what
      // it sent.
      we_received.push_back(to_hex(*frame));
      auto payload = state->read_message(*frame);
      ASSERT_TRUE(payload) << payload.error().display();
      EXPECT_EQ(to_hex(*payload), to_hex(bytes_of("python-msg-" + std::to_string(index))));
    }
    ++index;
  }

  // Has to come before split(), after which split_keys() is refused.
  auto split_keys = state->split_keys();
  ASSERT_TRUE(split_keys) << split_keys.error().display();
  auto ciphers = state->split();
  ASSERT_TRUE(ciphers) << ciphers.error().display();

  const Bytes from_initiator = bytes_of("transport from initiator");
  const Bytes from_responder = bytes_of("transport from responder");
  // The initiator speaks first and the responder reads before it answers, so the two sides do not
  // end up both waiting for a frame.
  if (we_initiate) {
    auto sealed = ciphers->send.encrypt_with_ad({}, from_initiator);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(send_frame(connection.fd(), *sealed));
    auto frame = recv_frame(connection.fd());
    ASSERT_TRUE(frame) << "no transport message from the peer";
    we_received.push_back(to_hex(*frame));
    auto opened = ciphers->receive.decrypt_with_ad({}, *frame);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, from_responder);
  } else {
    auto frame = recv_frame(connection.fd());
    ASSERT_TRUE(frame) << "no transport message from the peer";
    we_received.push_back(to_hex(*frame));
    auto opened = ciphers->receive.decrypt_with_ad({}, *frame);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, from_initiator);
    auto sealed = ciphers->send.encrypt_with_ad({}, from_responder);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(send_frame(connection.fd(), *sealed));
  }

  // Joins only after the last frame has been exchanged; waiting earlier would leave the peer stuck
  // on a message we have not sent.
  const vhb::testing::ProcessResult& result = peer.wait();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto report = nlohmann::json::parse(result.out);

  EXPECT_EQ(report.at("handshake_hash").get<std::string>(), to_hex(state->handshake_hash()));
  EXPECT_EQ(report.at("split_initiator_to_responder").get<std::string>(),
            to_hex(split_keys->initiator_to_responder.span()));
  EXPECT_EQ(report.at("split_responder_to_initiator").get<std::string>(),
            to_hex(split_keys->responder_to_initiator.span()));
  // Both lists hold the peer's handshake messages in order, with its one transport ciphertext
  // last.
  EXPECT_EQ(report.at("sent").get<std::vector<std::string>>(), we_received);
  // Covers handshake payloads only; the transport plaintext is compared on the next line.
  EXPECT_EQ(report.at("payloads_received").get<std::vector<std::string>>(), payloads_we_sent);
  EXPECT_EQ(report.at("transport_received").get<std::string>(), to_hex(we_initiate ? from_initiator : from_responder));

  // The peer's first transport ciphertext is what our own cipher makes from
  // the split key of its direction.
  CipherState peer_direction;
  // A newly keyed cipher starts at nonce 0, as the peer's did for its first transport message.
  // Same key, nonce, empty associated data and plaintext must give the same ciphertext.
  peer_direction.initialize_key(we_initiate ? split_keys->responder_to_initiator.span()
                                            : split_keys->initiator_to_responder.span());
  auto ours = peer_direction.encrypt_with_ad({}, we_initiate ? from_responder : from_initiator);
  ASSERT_TRUE(ours);
  EXPECT_EQ(to_hex(*ours), report.at("sent").back().get<std::string>());

  if (statics) {
    auto our_key = PrivateKey::from_bytes(our_static);
    auto peer_key = PrivateKey::from_bytes(peer_static);
    ASSERT_TRUE(our_key && peer_key);
    // The views are crossed: the peer's remote key is ours, and its local key is the one we handed
    // it with --static.
    EXPECT_EQ(report.at("remote_static").get<std::string>(), to_hex(our_key->public_key()));
    EXPECT_EQ(report.at("local_static").get<std::string>(), to_hex(peer_key->public_key()));
    ASSERT_TRUE(state->remote_static());
    EXPECT_EQ(to_hex(*state->remote_static()), to_hex(peer_key->public_key()));
  } else {
    EXPECT_TRUE(report.at("remote_static").is_null());
    EXPECT_FALSE(state->remote_static());
  }
}

}  // namespace
}  // namespace vhb::noise
