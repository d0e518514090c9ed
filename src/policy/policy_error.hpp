#pragma once
// Why a policy could not be used: a policy file that cannot be read or parsed,
// or a clipboard_block entry that does not compile. The node shows the text
// after "machine policy: " and runs fail-closed.
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::policy {

class PolicyError : public error::Shape<PolicyError> {
 public:
  enum class Kind : std::uint8_t { read, parse, pattern };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::read, "{}: {}"},                               // the path, the system's text
      {Kind::parse, "{}: {}"},                              // the path, the JSON reader's text with its position
      {Kind::pattern, "invalid clipboard pattern {}: {}"},  // the entry, the engine's message
  };

  static PolicyError read(std::string_view path, const std::error_code& error);
  static PolicyError parse(std::string_view path, std::string_view reader_text);
  static PolicyError pattern(std::string_view entry, std::string_view engine_message);
};

}  // namespace vhb::policy
