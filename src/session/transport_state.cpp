/*
 * Seals and opens the records of one stream along two paths. On the direct path the direction's
 * own cipher handles a record and its counter supplies the nonce. On the detached path a caller
 * first reserves a run of nonces, which moves that same counter past them, then passes each one to
 * a copy of the cipher that may work on another thread. Both paths draw on one counter per
 * direction, so no nonce serves two records as long as each reserved one is used once.
 */
#include "session/transport_state.hpp"

#include <string>

namespace vhb::session {

noise::NoiseResult<std::size_t> TransportState::seal(std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out) {
  // Held through the encryption because that reads and advances the counter; two senders inside at
  // once could seal under the same nonce.
  std::lock_guard lock(send_mutex_);
  // A cipher without a key would pass the bytes through in the clear.
  if (!send_.has_key()) return noise::NoiseError::protocol("transport cipher has no key");
  return send_.encrypt_with_ad({}, plaintext, out);
}

noise::NoiseResult<std::size_t> TransportState::open(std::span<const std::uint8_t> sealed,
                                                     std::span<std::uint8_t> out) {
  // A record of empty plaintext is exactly one tag long and passes; anything shorter can't be
  // authenticated and is refused before the cipher is touched.
  if (!receive_.has_key() || sealed.size() < noise::kTagLength) return noise::NoiseError::decrypt();
  return receive_.decrypt_with_ad({}, sealed, out);
}

namespace {

noise::NoiseResult<std::uint64_t> reserve(noise::CipherState& cipher, std::uint64_t count) {
  if (!cipher.has_key()) return noise::NoiseError::protocol("transport cipher has no key");
  const std::uint64_t first = cipher.nonce();
  // Subtracting avoids the wrap that first + count could have. The counter stays below the
  // reserved nonce, and a refused request leaves it unmoved.
  if (count >= noise::kReservedNonce - first)
    return noise::NoiseError::protocol(std::string(noise::kNonceExhaustedText));
  // With the counter at 10 and a count of 4, the caller gets 10 to 13 and the next record takes
  // 14.
  cipher.set_nonce(first + count);
  return first;
}

std::shared_ptr<DetachedCipher> detached(std::shared_ptr<DetachedCipher>& slot, const noise::CipherState& cipher) {
  if (!slot) slot = std::make_shared<DetachedCipher>(cipher.copy());
  return slot;
}

}  // namespace

noise::NoiseResult<std::uint64_t> TransportState::reserve_send(std::uint64_t count) {
  std::lock_guard lock(send_mutex_);
  return reserve(send_, count);
}

noise::NoiseResult<std::uint64_t> TransportState::reserve_receive(std::uint64_t count) {
  return reserve(receive_, count);
}

std::shared_ptr<DetachedCipher> TransportState::detached_send() {
  std::lock_guard lock(send_mutex_);
  return detached(detached_send_, send_);
}

std::shared_ptr<DetachedCipher> TransportState::detached_receive() { return detached(detached_receive_, receive_); }

noise::CipherState DetachedCipher::take() {
  std::lock_guard lock(mutex_);
  // A new copy is made only when no context is idle, so their number never exceeds the peak of
  // simultaneous calls.
  if (idle_.empty()) return cipher_.copy();
  noise::CipherState cipher = std::move(idle_.back());
  idle_.pop_back();
  return cipher;
}

void DetachedCipher::give_back(noise::CipherState cipher) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(cipher));
}

noise::NoiseResult<std::size_t> DetachedCipher::seal_at(std::uint64_t nonce, std::span<const std::uint8_t> plaintext,
                                                        std::span<std::uint8_t> out) {
  noise::CipherState cipher = take();
  if (!cipher.has_key()) return noise::NoiseError::protocol("transport cipher has no key");
  // A reused context still carries the counter of its last record, so the nonce is set on each
  // call.
  cipher.set_nonce(nonce);
  auto sealed = cipher.encrypt_with_ad({}, plaintext, out);
  give_back(std::move(cipher));
  return sealed;
}

noise::NoiseResult<std::size_t> DetachedCipher::open_at(std::uint64_t nonce, std::span<const std::uint8_t> sealed,
                                                        std::span<std::uint8_t> out) {
  noise::CipherState cipher = take();
  if (!cipher.has_key() || sealed.size() < noise::kTagLength) return noise::NoiseError::decrypt();
  cipher.set_nonce(nonce);
  auto opened = cipher.decrypt_with_ad({}, sealed, out);
  give_back(std::move(cipher));
  return opened;
}

}  // namespace vhb::session
