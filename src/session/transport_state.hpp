#pragma once
// The Noise transport state of one session stream, shared by its two halves.
// Each direction has its own cipher. The sending one has a lock, taken only to
// seal one record or reserve nonces and never across a wait; the receiving one
// belongs to the reading task alone.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "noise/handshake_state.hpp"

namespace vhb::session {

// A copy of one direction's cipher for records whose nonces the stream has
// reserved: worker threads seal or open them while the stream goes on,
// several messages at once, each record with its own nonce.
class DetachedCipher {
 public:
  explicit DetachedCipher(noise::CipherState cipher) : cipher_(std::move(cipher)) {}
  // As TransportState's, with the record's own nonce.
  noise::NoiseResult<std::size_t> seal_at(std::uint64_t nonce, std::span<const std::uint8_t> plaintext,
                                          std::span<std::uint8_t> out);
  noise::NoiseResult<std::size_t> open_at(std::uint64_t nonce, std::span<const std::uint8_t> sealed,
                                          std::span<std::uint8_t> out);

 private:
  // A cipher context of its own for one call; given back after it.
  noise::CipherState take();
  void give_back(noise::CipherState cipher);

  // Held only to hand a context out or take it back, never across a seal:
  // a context is one call's at a time, and the calls of several threads run
  // side by side, each on a copy of `cipher_`.
  std::mutex mutex_;
  noise::CipherState cipher_;
  std::vector<noise::CipherState> idle_;
};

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

  // The next `count` nonces of a direction, taken for records that its
  // detached cipher seals or opens: the first of them.
  noise::NoiseResult<std::uint64_t> reserve_send(std::uint64_t count);
  noise::NoiseResult<std::uint64_t> reserve_receive(std::uint64_t count);
  // Each direction's detached cipher, made on first use.
  std::shared_ptr<DetachedCipher> detached_send();
  std::shared_ptr<DetachedCipher> detached_receive();

 private:
  // Worker-pool jobs reserve nonces for the messages they seal while the
  // writing task seals others on the network thread.
  std::mutex send_mutex_;
  noise::CipherState send_;
  // Reserved, opened and copied by the reading task only: no lock.
  noise::CipherState receive_;
  std::shared_ptr<DetachedCipher> detached_send_;
  std::shared_ptr<DetachedCipher> detached_receive_;
};

using SharedTransportState = std::shared_ptr<TransportState>;

}  // namespace vhb::session
