#include "noise/error.hpp"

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

}  // namespace vhb::noise
