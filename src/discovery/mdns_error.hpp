#pragma once
// Why mDNS could not start: the step that failed and the responder's text.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::discovery {

class MdnsError {
 public:
  enum class Kind : std::uint8_t { create, describe, register_service, browse };

  MdnsError() = default;
  static MdnsError create(std::string text) { return {Kind::create, std::move(text)}; }
  static MdnsError describe(std::string text) { return {Kind::describe, std::move(text)}; }
  static MdnsError register_service(std::string text) { return {Kind::register_service, std::move(text)}; }
  static MdnsError browse(std::string text) { return {Kind::browse, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The responder's text, as the node logs it.
  const std::string& display() const { return text_; }
  bool operator==(const MdnsError&) const = default;

 private:
  MdnsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::create;
  std::string text_;
};

}  // namespace vhb::discovery

template <>
struct fmt::formatter<vhb::discovery::MdnsError> : fmt::formatter<std::string_view> {
  auto format(const vhb::discovery::MdnsError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
