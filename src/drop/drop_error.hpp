#pragma once
// The error of the Ra Ruda store and its push exchange; its text is what
// users and peers see (after "ra ruda: " when node start fails).
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::drop {

// Items the store keeps at most.
inline constexpr std::size_t kDropItemLimit = 500;

class DropError {
 public:
  enum class Kind : std::uint8_t { io, invalid, not_found, full, session, transfer };

  DropError() = default;
  static DropError io(const std::error_code& error);  // "io: <system text>"
  static DropError invalid(std::string text);         // "invalid item: <text>"
  static DropError not_found();                       // "not found"
  static DropError full();                            // "Ra Ruda is full (500 items); remove some first"
  // The push exchange's failures, carrying the session's or the transfer's text.
  static DropError session(std::string inner_text);   // "session: <text>"
  static DropError transfer(std::string inner_text);  // "transfer: <text>"

  Kind kind() const { return kind_; }
  const std::error_code& io_error() const { return io_; }
  std::string display() const;
  bool operator==(const DropError&) const = default;

 private:
  DropError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::not_found;
  std::string text_;
  std::error_code io_;
};

}  // namespace vhb::drop

template <>
struct fmt::formatter<vhb::drop::DropError> : fmt::formatter<std::string_view> {
  auto format(const vhb::drop::DropError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
