#pragma once
// The error of the team operations: a refusal shown as its message, or a
// file-system failure shown as "io: " and the system's text.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::policy {

class TeamError : public error::Shape<TeamError> {
 public:
  enum class Kind : std::uint8_t { failed, io };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::failed, "{}"},
      {Kind::io, "io: {}"},
  };

  static TeamError failed(std::string message);
  static TeamError io(const std::error_code& error);

  // The message of a refusal; empty for io.
  const std::string& message() const { return message_; }
  const std::error_code& io_error() const { return io_; }
  bool operator==(const TeamError&) const = default;

 private:
  std::string message_;
  std::error_code io_;
};

}  // namespace vhb::policy
