#pragma once
// The Noise transport state of one session stream, shared by its two halves.
// Each direction has its own cipher and its own lock, taken only to seal or
// open one record and never across a wait, so a reading task and a writing
// task never hold each other up.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "noise/handshake_state.hpp"

namespace vhb::session {

class TransportState {
 public:
  explicit TransportState(noise::TransportCiphers ciphers)
      : send_(std::move(ciphers.send)), receive_(std::move(ciphers.receive)) {}

  // Encrypts one record into `out` (plaintext length + 16 bytes); `out` may
  // start where `plaintext` starts.
  noise::NoiseResult<std::size_t> seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  // Decrypts one record into `out`; `out` may start where `sealed` starts.
  // The counter moves only when the record opens.
  noise::NoiseResult<std::size_t> open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

 private:
  std::mutex send_mutex_;
  noise::CipherState send_;
  std::mutex receive_mutex_;
  noise::CipherState receive_;
};

using SharedTransportState = std::shared_ptr<TransportState>;

}  // namespace vhb::session
