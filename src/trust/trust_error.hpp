/*
 * Defines the trust store's errors, each a kind with one argument that is set into the kind's text
 * for display.
 */
#pragma once
// The trust store's error.
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"
#include "identity/device_id.hpp"

namespace vhb::trust {

// The base is given this class itself and provides make(), kind() and display().
class TrustError : public error::Shape<TrustError> {
 public:
  enum class Kind : std::uint8_t { Io, Corrupt, UnknownDevice, NoMatch, Ambiguous };
  // A selector as the caller wrote it.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Corrupt, "corrupt trust store: {}"},
      {Kind::Io, "io: {}"},  // the file error's text
      {Kind::UnknownDevice, "unknown device {}"},
      {Kind::NoMatch, "no trusted device matches \"{}\""},
      {Kind::Ambiguous, "\"{}\" matches more than one device; use more of the id"},
  };

  // A directory in the file's place, for example, reads "io: Is a directory".
  static TrustError io(std::error_code ec);
  static TrustError corrupt(std::string_view text);
  static TrustError unknown_device(const identity::DeviceId& id);
  // The text puts quotes around the selector, so outer spaces stay visible.
  static TrustError no_match(std::string_view selector);
  static TrustError ambiguous(std::string_view selector);
};

}  // namespace vhb::trust
