/*
 * Each factory hands over the path or entry first and the detail second, matching the order of the
 * two placeholders in its kind's text.
 */
#include "policy/policy_error.hpp"

namespace vhb::policy {

PolicyError PolicyError::read(std::string_view path, const std::error_code& error) {
  return make<Kind::read>(path, error.message());
}

PolicyError PolicyError::parse(std::string_view path, std::string_view reader_text) {
  return make<Kind::parse>(path, reader_text);
}

PolicyError PolicyError::pattern(std::string_view entry, std::string_view engine_message) {
  return make<Kind::pattern>(entry, engine_message);
}

}  // namespace vhb::policy
