/*
 * Builds print errors by kind; those made through carrying also keep their raw text for text().
 */
#include "print/print_error.hpp"

namespace vhb::print {

PrintError PrintError::invalid(std::string text) { return carrying<Kind::Invalid>(std::move(text)); }
PrintError PrintError::unavailable() { return make<Kind::Unavailable>(); }
PrintError PrintError::failed(std::string detail) { return carrying<Kind::Failed>(std::move(detail)); }
PrintError PrintError::session(const session::SessionError& error) { return make<Kind::Session>(error); }
// Only the message survives: the numeric code and its category cannot be read back from the error.
PrintError PrintError::io(std::error_code error) { return io_text(error.message()); }
PrintError PrintError::io_text(std::string text) { return carrying<Kind::Io>(std::move(text)); }

}  // namespace vhb::print
