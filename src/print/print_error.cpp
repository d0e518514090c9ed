#include "print/print_error.hpp"

#include <utility>

namespace vhb::print {

PrintError PrintError::invalid(std::string text) {
  PrintError e;
  e.kind_ = Kind::Invalid;
  e.text_ = std::move(text);
  return e;
}

PrintError PrintError::unavailable() {
  PrintError e;
  e.kind_ = Kind::Unavailable;
  return e;
}

PrintError PrintError::failed(std::string detail) {
  PrintError e;
  e.kind_ = Kind::Failed;
  e.text_ = std::move(detail);
  return e;
}

PrintError PrintError::session(session::SessionError error) {
  PrintError e;
  e.kind_ = Kind::Session;
  e.session_ = std::move(error);
  return e;
}

PrintError PrintError::io(std::error_code error) { return io_text(error.message()); }

PrintError PrintError::io_text(std::string text) {
  PrintError e;
  e.kind_ = Kind::Io;
  e.text_ = std::move(text);
  return e;
}

std::string PrintError::display() const {
  switch (kind_) {
    case Kind::Invalid: return text_;
    case Kind::Unavailable: return "printing is not available on that device";
    case Kind::Failed: return "print failed: " + text_;
    case Kind::Session: return session_.display();
    case Kind::Io: return "io: " + text_;
  }
  return text_;
}

}  // namespace vhb::print
