/*
 * Builds each DropError through make, passing the one argument that the kind's text has a
 * placeholder for, or none.
 */
#include "drop/drop_error.hpp"

namespace vhb::drop {

DropError DropError::io(const std::error_code& error) { return make<Kind::io>(error.message()); }
DropError DropError::invalid(std::string_view text) { return make<Kind::invalid>(text); }
DropError DropError::not_found() { return make<Kind::not_found>(); }
// The text becomes "Ra Ruda is full (500 items); remove some first".
DropError DropError::full() { return make<Kind::full>(kDropItemLimit); }
DropError DropError::session(std::string_view inner_text) { return make<Kind::session>(inner_text); }
DropError DropError::transfer(std::string_view inner_text) { return make<Kind::transfer>(inner_text); }

}  // namespace vhb::drop
