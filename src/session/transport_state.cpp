#include "session/transport_state.hpp"

namespace vhb::session {

noise::NoiseResult<std::size_t> TransportState::seal(std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out) {
  std::lock_guard lock(send_mutex_);
  // A cipher without a key would pass the bytes through in the clear.
  if (!send_.has_key()) return noise::NoiseError::protocol("transport cipher has no key");
  return send_.encrypt_with_ad({}, plaintext, out);
}

noise::NoiseResult<std::size_t> TransportState::open(std::span<const std::uint8_t> sealed,
                                                     std::span<std::uint8_t> out) {
  std::lock_guard lock(receive_mutex_);
  if (!receive_.has_key() || sealed.size() < noise::kTagLength) return noise::NoiseError::decrypt();
  return receive_.decrypt_with_ad({}, sealed, out);
}

}  // namespace vhb::session
