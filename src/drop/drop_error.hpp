#pragma once
// The error of the Ra Ruda store and its push exchange; its text is what
// users and peers see (after "ra ruda: " when node start fails).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::drop {

// Items the store keeps at most.
inline constexpr std::size_t kDropItemLimit = 500;

class DropError : public error::Shape<DropError> {
 public:
  enum class Kind : std::uint8_t { io, invalid, not_found, full, session, transfer };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::not_found, "not found"},      {Kind::io, "io: {}"},  // the system's text
      {Kind::invalid, "invalid item: {}"}, {Kind::full, "Ra Ruda is full ({} items); remove some first"},
      {Kind::session, "session: {}"},      {Kind::transfer, "transfer: {}"},
  };

  static DropError io(const std::error_code& error);
  static DropError invalid(std::string_view text);
  static DropError not_found();
  static DropError full();
  // The push exchange's failures, carrying the session's or the transfer's text.
  static DropError session(std::string_view inner_text);
  static DropError transfer(std::string_view inner_text);
};

}  // namespace vhb::drop
