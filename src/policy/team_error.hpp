#pragma once
// The error of the team operations: a refusal shown as its message, or a
// file-system failure shown as "io: " and the system's text.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::policy {

class TeamError {
 public:
  enum class Kind : std::uint8_t { failed, io };

  TeamError() = default;
  static TeamError failed(std::string message);
  static TeamError io(const std::error_code& error);

  Kind kind() const { return kind_; }
  // The message of a refusal; empty for io.
  const std::string& message() const { return message_; }
  const std::error_code& io_error() const { return io_; }
  std::string display() const;
  bool operator==(const TeamError&) const = default;

 private:
  Kind kind_ = Kind::failed;
  std::string message_;
  std::error_code io_;
};

}  // namespace vhb::policy

template <>
struct fmt::formatter<vhb::policy::TeamError> : fmt::formatter<std::string_view> {
  auto format(const vhb::policy::TeamError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
