#include "policy/team_error.hpp"

namespace vhb::policy {

TeamError TeamError::failed(std::string message) {
  TeamError e;
  e.kind_ = Kind::failed;
  e.message_ = std::move(message);
  return e;
}

TeamError TeamError::io(const std::error_code& error) {
  TeamError e;
  e.kind_ = Kind::io;
  e.io_ = error;
  return e;
}

std::string TeamError::display() const {
  if (kind_ == Kind::io) return "io: " + io_.message();
  return message_;
}

}  // namespace vhb::policy
