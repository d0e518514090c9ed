#pragma once
// Why a policy could not be used: a policy file that cannot be read or parsed,
// or a clipboard_block entry that does not compile. The node shows the text
// after "machine policy: " and runs fail-closed.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::policy {

class PolicyError {
 public:
  enum class Kind : std::uint8_t { read, parse, pattern };

  PolicyError() = default;
  // "<path>: <system error>"
  static PolicyError read(std::string_view path, const std::error_code& error);
  // "<path>: <JSON reader's text with its position>"
  static PolicyError parse(std::string_view path, std::string_view reader_text);
  // "invalid clipboard pattern <entry>: <engine's message>"
  static PolicyError pattern(std::string_view entry, std::string_view engine_message);

  Kind kind() const { return kind_; }
  const std::string& display() const { return text_; }
  bool operator==(const PolicyError&) const = default;

 private:
  PolicyError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::read;
  std::string text_;
};

}  // namespace vhb::policy

template <>
struct fmt::formatter<vhb::policy::PolicyError> : fmt::formatter<std::string_view> {
  auto format(const vhb::policy::PolicyError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
