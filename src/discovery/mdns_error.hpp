#pragma once
// Why mDNS could not start: the step that failed and the responder's text.
#include <cstdint>
#include <string_view>

#include "error/shape.hpp"

namespace vhb::discovery {

class MdnsError : public error::Shape<MdnsError> {
 public:
  enum class Kind : std::uint8_t { create, describe, register_service, browse };
  // The responder's text, as the node logs it.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::create, "{}"},
      {Kind::describe, "{}"},
      {Kind::register_service, "{}"},
      {Kind::browse, "{}"},
  };
  using Shape::Shape;

  static MdnsError create(std::string_view text) { return {Kind::create, text}; }
  static MdnsError describe(std::string_view text) { return {Kind::describe, text}; }
  static MdnsError register_service(std::string_view text) { return {Kind::register_service, text}; }
  static MdnsError browse(std::string_view text) { return {Kind::browse, text}; }
};

}  // namespace vhb::discovery
