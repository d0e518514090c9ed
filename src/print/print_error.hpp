#pragma once
// The error of printing on another device: the document checks, the print
// client and the print service. Its text reaches the user (after "print: "
// inside the node's error) or the other device.
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"
#include "session/session_error.hpp"

namespace vhb::print {

// The I/O text of a blocking step whose task itself failed.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

class PrintError : public error::Shape<PrintError> {
 public:
  enum class Kind : std::uint8_t { Invalid, Unavailable, Failed, Session, Io };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Invalid, "{}"},
      {Kind::Unavailable, "printing is not available on that device"},
      {Kind::Failed, "print failed: {}"},  // the detail
      {Kind::Session, "{}"},               // the session error's own text
      {Kind::Io, "io: {}"},                // the system's text, or the failure's own
  };

  static PrintError invalid(std::string text);
  static PrintError unavailable();
  static PrintError failed(std::string detail);
  static PrintError session(const session::SessionError& error);
  static PrintError io(std::error_code error);
  // An I/O failure known only by its text (for example "background task failed").
  static PrintError io_text(std::string text);

  // The text of Invalid, Failed and Io.
  const std::string& text() const { return text_; }
  bool operator==(const PrintError&) const = default;

 private:
  template <Kind K>
  static PrintError carrying(std::string text) {
    return make<K>(text).with(&PrintError::text_, std::move(text));
  }

  std::string text_;
};

}  // namespace vhb::print
