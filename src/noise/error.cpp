#include "noise/error.hpp"

#include <fmt/format.h>

namespace vhb::noise {

NoiseError NoiseError::crypto(std::string text) {
  NoiseError e;
  e.kind_ = Kind::Crypto;
  e.text_ = std::move(text);
  return e;
}

NoiseError NoiseError::decrypt() {
  NoiseError e;
  e.kind_ = Kind::Decrypt;
  e.text_ = std::string(kDecryptFailedText);
  return e;
}

NoiseError NoiseError::protocol(std::string text) {
  NoiseError e;
  e.kind_ = Kind::Protocol;
  e.text_ = std::move(text);
  return e;
}

NoiseError NoiseError::buffer_too_small(std::size_t needed, std::size_t given) {
  return protocol(fmt::format("output buffer too small: {} bytes needed, {} given", needed, given));
}

}  // namespace vhb::noise
