#pragma once
// Plain Noise work with nothing around it, for the benchmarks that measure
// the layers built on it and print their figures beside these: complete
// handshakes between two fresh states in one thread, and ChaCha20-Poly1305
// records sealed and opened in one thread.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/random.hpp"
#include "noise/handshake_state.hpp"

namespace vhb::bench {

[[noreturn]] inline void noise_failed(const noise::NoiseError& error) {
  std::fprintf(stderr, "bench: %s\n", error.display().c_str());
  std::abort();
}

inline std::vector<std::uint8_t> random_noise_key() {
  std::vector<std::uint8_t> key(32);
  crypto::random_bytes(key);
  return key;
}

// What one handshake of a benchmark carries.
struct NoiseHandshakeShape {
  std::string_view protocol_name;
  std::size_t prologue_length = 0;
  // The payload of each message, by length; the pattern says how many there are.
  std::vector<std::size_t> payload_lengths;
  // Static keys as PrivateKey objects made once (what a node does with its
  // identity key) instead of raw bytes each time; for patterns with static keys.
  bool prepared_static_keys = true;
};

// The device handshake: XX with the identity keys, the two hellos in
// messages 2 and 3.
inline NoiseHandshakeShape session_xx_shape(bool prepared_static_keys = true) {
  return {"Noise_XX_25519_ChaChaPoly_BLAKE2s", 14, {0, 300, 300}, prepared_static_keys};
}

// A feature stream's handshake: NNpsk0 under a fresh key, the stream header
// in the first message.
inline NoiseHandshakeShape stream_nnpsk0_shape() {
  return {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", 29, {16, 0}, false};
}

// One complete handshake per iteration between two fresh states, then the
// split on both sides.
inline void run_noise_handshakes(benchmark::State& state, const NoiseHandshakeShape& shape) {
  const auto initiator_static = random_noise_key();
  const auto responder_static = random_noise_key();
  const auto psk = random_noise_key();
  auto initiator_key = noise::PrivateKey::from_bytes(initiator_static);
  auto responder_key = noise::PrivateKey::from_bytes(responder_static);
  if (!initiator_key) noise_failed(initiator_key.error());
  if (!responder_key) noise_failed(responder_key.error());
  auto pattern = noise::parse_protocol_name(shape.protocol_name);
  if (!pattern) noise_failed(pattern.error());
  const bool has_static = (*pattern)->has_static_keys;
  const std::vector<std::uint8_t> prologue(shape.prologue_length, 'p');
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const std::size_t length : shape.payload_lengths) payloads.emplace_back(length, 0x48);
  std::vector<std::uint8_t> message(noise::kMaxMessageLength);
  std::vector<std::uint8_t> payload(noise::kMaxMessageLength);
  noise::HandshakeConfig initiator_config{.protocol_name = shape.protocol_name,
                                          .role = noise::Role::Initiator,
                                          .prologue = prologue};
  noise::HandshakeConfig responder_config{.protocol_name = shape.protocol_name,
                                          .role = noise::Role::Responder,
                                          .prologue = prologue};
  if (has_static && shape.prepared_static_keys) {
    initiator_config.local_static_key = &*initiator_key;
    responder_config.local_static_key = &*responder_key;
  } else if (has_static) {
    initiator_config.local_static_private = initiator_static;
    responder_config.local_static_private = responder_static;
  }
  if ((*pattern)->has_psk) {
    initiator_config.psk = psk;
    responder_config.psk = psk;
  }
  for (auto _ : state) {
    auto initiator = noise::HandshakeState::create(initiator_config);
    auto responder = noise::HandshakeState::create(responder_config);
    if (!initiator) noise_failed(initiator.error());
    if (!responder) noise_failed(responder.error());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      noise::HandshakeState& writer = i % 2 == 0 ? *initiator : *responder;
      noise::HandshakeState& reader = i % 2 == 0 ? *responder : *initiator;
      auto length = writer.write_message(payloads[i], message);
      if (!length) noise_failed(length.error());
      auto read = reader.read_message(std::span(message).first(*length), payload);
      if (!read) noise_failed(read.error());
    }
    auto initiator_ciphers = initiator->split();
    auto responder_ciphers = responder->split();
    if (!initiator_ciphers) noise_failed(initiator_ciphers.error());
    if (!responder_ciphers) noise_failed(responder_ciphers.error());
    benchmark::DoNotOptimize(initiator_ciphers->send.nonce());
    benchmark::DoNotOptimize(responder_ciphers->send.nonce());
  }
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Messages of `message_length` bytes cut into records of `record_length`
// bytes of plaintext, each sealed and opened again in one thread: what the
// record layer costs at the least.
inline void run_seal_and_open(benchmark::State& state, std::size_t message_length, std::size_t record_length) {
  const auto key = random_noise_key();
  noise::CipherState sender;
  noise::CipherState receiver;
  sender.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  receiver.initialize_key(std::span<const std::uint8_t, 32>(key.data(), 32));
  const std::vector<std::uint8_t> message(message_length, 0x5a);
  std::vector<std::uint8_t> sealed(record_length + noise::kTagLength);
  std::vector<std::uint8_t> opened(record_length);
  for (auto _ : state) {
    for (std::size_t at = 0; at < message.size(); at += record_length) {
      const auto record = std::span(message).subspan(at, std::min(record_length, message.size() - at));
      auto length = sender.encrypt_with_ad({}, record, sealed);
      if (!length) noise_failed(length.error());
      auto n = receiver.decrypt_with_ad({}, std::span(sealed).first(*length), opened);
      if (!n) noise_failed(n.error());
      benchmark::DoNotOptimize(opened.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(message_length));
}

}  // namespace vhb::bench
