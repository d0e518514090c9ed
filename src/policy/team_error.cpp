/*
 * Builds a team error in two steps, the display text first and then the typed detail callers can
 * inspect.
 */
#include "policy/team_error.hpp"

namespace vhb::policy {

TeamError TeamError::failed(std::string message) {
  // C++17 sequences the make call before the arguments of with, so the text is used before it is
  // moved from.
  return make<Kind::failed>(message).with(&TeamError::message_, std::move(message));
}

TeamError TeamError::io(const std::error_code& error) {
  return make<Kind::io>(error.message()).with(&TeamError::io_, error);
}

}  // namespace vhb::policy
