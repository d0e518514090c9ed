#pragma once
// The error of printing on another device: the document checks, the print
// client and the print service. Its text reaches the user (after "print: "
// inside the node's error) or the other device.
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "session/session_error.hpp"

namespace vhb::print {

// The I/O text of a blocking step whose task itself failed.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

class PrintError {
 public:
  enum class Kind : std::uint8_t { Invalid, Unavailable, Failed, Session, Io };

  PrintError() = default;
  static PrintError invalid(std::string text);  // the text itself
  static PrintError unavailable();              // "printing is not available on that device"
  static PrintError failed(std::string detail);  // "print failed: " and the detail
  static PrintError session(session::SessionError error);  // the session error's own text
  static PrintError io(std::error_code error);             // "io: " and the system's text
  // An I/O failure known only by its text (for example "background task failed").
  static PrintError io_text(std::string text);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const session::SessionError& session_error() const { return session_; }
  std::string display() const;
  bool operator==(const PrintError&) const = default;

 private:
  Kind kind_ = Kind::Invalid;
  std::string text_;
  session::SessionError session_;
};

}  // namespace vhb::print

template <>
struct fmt::formatter<vhb::print::PrintError> : fmt::formatter<std::string_view> {
  auto format(const vhb::print::PrintError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
