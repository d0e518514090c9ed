/*
 * Each factory passes its kind to the base class's make, and a buffer that is too small is
 * reported as a protocol error.
 */
#include "noise/error.hpp"

namespace vhb::noise {

NoiseError NoiseError::crypto(std::string_view text) { return make<Kind::Crypto>(text); }
NoiseError NoiseError::decrypt() { return make<Kind::Decrypt>(); }
NoiseError NoiseError::protocol(std::string_view text) { return make<Kind::Protocol>(text); }

NoiseError NoiseError::buffer_too_small(std::size_t needed, std::size_t given) {
  return protocol(fmt::format("output buffer too small: {} bytes needed, {} given", needed, given));
}

}  // namespace vhb::noise
