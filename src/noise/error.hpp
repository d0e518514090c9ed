#pragma once
// The error of every Noise operation: what went wrong (kind) and a text that
// says so for people and logs.
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/shape.hpp"

namespace vhb::noise {

// The texts of the refusals that callers and tests look at.
inline constexpr std::string_view kDecryptFailedText = "decryption failed: message authentication failed";
inline constexpr std::string_view kLowOrderPointText = "x25519: low-order public key (all-zero shared secret)";
inline constexpr std::string_view kNonceExhaustedText = "nonce exhausted: the cipher must not be used any more";

class NoiseError : public error::Shape<NoiseError> {
 public:
  enum class Kind : std::uint8_t {
    // A key or point was refused: wrong length, low-order point, a primitive failed.
    Crypto,
    // A ciphertext did not authenticate.
    Decrypt,
    // The handshake or cipher was used wrongly: out of turn, bad lengths, unsupported name.
    Protocol,
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Protocol, "{}"},
      {Kind::Crypto, "{}"},
      {Kind::Decrypt, kDecryptFailedText},
  };

  // Named, not converting: a result<std::string, NoiseError> must not mistake a text for an error.
  static NoiseError crypto(std::string_view text);
  static NoiseError decrypt();
  static NoiseError protocol(std::string_view text);
  // A protocol error: "output buffer too small: <needed> bytes needed, <given> given".
  static NoiseError buffer_too_small(std::size_t needed, std::size_t given);
};

template <class T>
using NoiseResult = boost::system::result<T, NoiseError>;

}  // namespace vhb::noise
