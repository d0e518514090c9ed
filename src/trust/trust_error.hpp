#pragma once
// The trust store's error.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "identity/device_id.hpp"

namespace vhb::trust {

class TrustError {
 public:
  enum class Kind : std::uint8_t { Io, Corrupt, UnknownDevice, NoMatch, Ambiguous };

  TrustError() = default;

  // "io: " and the file error's text.
  static TrustError io(std::error_code ec);
  // "corrupt trust store: " and the text.
  static TrustError corrupt(std::string text);
  // "unknown device " and the id's text form.
  static TrustError unknown_device(const identity::DeviceId& id);
  // "no trusted device matches "<selector>"" (the selector as the caller wrote it).
  static TrustError no_match(std::string selector);
  // ""<selector>" matches more than one device; use more of the id".
  static TrustError ambiguous(std::string selector);

  Kind kind() const { return kind_; }
  std::error_code io_error() const { return io_; }
  const identity::DeviceId& device_id() const { return id_; }
  // The carried text: the corrupt detail or the selector.
  const std::string& text() const { return text_; }
  std::string display() const;

  bool operator==(const TrustError&) const = default;

 private:
  TrustError(Kind kind, std::string text, std::error_code ec, identity::DeviceId id)
      : kind_(kind), text_(std::move(text)), io_(ec), id_(id) {}
  Kind kind_ = Kind::Corrupt;
  std::string text_;
  std::error_code io_;
  identity::DeviceId id_;
};

}  // namespace vhb::trust

template <>
struct fmt::formatter<vhb::trust::TrustError> : fmt::formatter<std::string_view> {
  auto format(const vhb::trust::TrustError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
