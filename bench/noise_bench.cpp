// Noise handshakes and transport encryption: XX handshakes per second with
// both sides in one thread, and ChaCha20-Poly1305 throughput on 16 KiB records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/random.hpp"
#include "noise/handshake_state.hpp"

namespace {

using vhb::noise::CipherState;
using vhb::noise::HandshakeState;
using vhb::noise::Role;

constexpr const char* kXX = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
constexpr std::size_t kRecordLength = 16 * 1024;

[[noreturn]] void fail(const vhb::noise::NoiseError& error) {
  std::fprintf(stderr, "noise_bench: %s\n", error.display().c_str());
  std::abort();
}

std::vector<std::uint8_t> random_key() {
  std::vector<std::uint8_t> key(32);
  vhb::crypto::random_bytes(key);
  return key;
}

// One complete XX handshake between two fresh states, as a session would
// run it: a payload in messages 2 and 3, then the split on both sides.
// `prepared` gives the static keys as PrivateKey objects made once (what a
// node does with its identity key) instead of raw bytes each time.
void run_xx_handshakes(benchmark::State& state, bool prepared) {
  const auto initiator_static = random_key();
  const auto responder_static = random_key();
  auto initiator_key = vhb::noise::PrivateKey::from_bytes(initiator_static);
  auto responder_key = vhb::noise::PrivateKey::from_bytes(responder_static);
  if (!initiator_key) fail(initiator_key.error());
  if (!responder_key) fail(responder_key.error());
  const std::vector<std::uint8_t> prologue(14, 'p');
  const std::vector<std::uint8_t> hello(300, 0x48);
  std::vector<std::uint8_t> message(vhb::noise::kMaxMessageLength);
  std::vector<std::uint8_t> payload(vhb::noise::kMaxMessageLength);
  vhb::noise::HandshakeConfig initiator_config{.protocol_name = kXX, .role = Role::Initiator, .prologue = prologue};
  vhb::noise::HandshakeConfig responder_config{.protocol_name = kXX, .role = Role::Responder, .prologue = prologue};
  if (prepared) {
    initiator_config.local_static_key = &*initiator_key;
    responder_config.local_static_key = &*responder_key;
  } else {
    initiator_config.local_static_private = initiator_static;
    responder_config.local_static_private = responder_static;
  }
  for (auto _ : state) {
    auto initiator = HandshakeState::create(initiator_config);
    auto responder = HandshakeState::create(responder_config);
    if (!initiator) fail(initiator.error());
    if (!responder) fail(responder.error());
    const std::span<const std::uint8_t> payloads[3] = {{}, hello, hello};
    for (int i = 0; i < 3; ++i) {
      HandshakeState& writer = i % 2 == 0 ? *initiator : *responder;
      HandshakeState& reader = i % 2 == 0 ? *responder : *initiator;
      auto length = writer.write_message(payloads[i], message);
      if (!length) fail(length.error());
      auto read = reader.read_message(std::span(message).first(*length), payload);
      if (!read) fail(read.error());
    }
    auto initiator_ciphers = initiator->split();
    auto responder_ciphers = responder->split();
    if (!initiator_ciphers) fail(initiator_ciphers.error());
    if (!responder_ciphers) fail(responder_ciphers.error());
    benchmark::DoNotOptimize(initiator_ciphers->send.nonce());
    benchmark::DoNotOptimize(responder_ciphers->send.nonce());
  }
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_XXHandshake(benchmark::State& state) { run_xx_handshakes(state, true); }
BENCHMARK(BM_XXHandshake)->Unit(benchmark::kMicrosecond);

void BM_XXHandshakeStaticKeysFromBytes(benchmark::State& state) { run_xx_handshakes(state, false); }
BENCHMARK(BM_XXHandshakeStaticKeysFromBytes)->Unit(benchmark::kMicrosecond);

// Sealing one 16 KiB record per iteration, into a separate buffer.
void BM_TransportEncrypt16KiB(benchmark::State& state) {
  const auto key = random_key();
  CipherState cipher;
  cipher.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  std::vector<std::uint8_t> record(kRecordLength, 0x5a);
  std::vector<std::uint8_t> sealed(kRecordLength + vhb::noise::kTagLength);
  for (auto _ : state) {
    auto length = cipher.encrypt_with_ad({}, record, sealed);
    if (!length) fail(length.error());
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordLength));
}
BENCHMARK(BM_TransportEncrypt16KiB);

// Opening what the other side sealed: the receiving half of a transport.
void BM_TransportDecrypt16KiB(benchmark::State& state) {
  const auto key = random_key();
  CipherState sender;
  CipherState receiver;
  sender.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  receiver.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  std::vector<std::uint8_t> record(kRecordLength, 0x5a);
  std::vector<std::uint8_t> sealed(kRecordLength + vhb::noise::kTagLength);
  std::vector<std::uint8_t> opened(kRecordLength);
  auto length = sender.encrypt_with_ad({}, record, sealed);
  if (!length) fail(length.error());
  for (auto _ : state) {
    // The same record each time: rewind the nonce it was sealed with.
    receiver.set_nonce(0);
    auto n = receiver.decrypt_with_ad({}, sealed, opened);
    if (!n) fail(n.error());
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordLength));
}
BENCHMARK(BM_TransportDecrypt16KiB);

}  // namespace

BENCHMARK_MAIN();
