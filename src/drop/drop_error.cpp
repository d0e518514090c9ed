#include "drop/drop_error.hpp"

namespace vhb::drop {

DropError DropError::io(const std::error_code& error) {
  DropError e(Kind::io, {});
  e.io_ = error;
  return e;
}

DropError DropError::invalid(std::string text) { return {Kind::invalid, std::move(text)}; }
DropError DropError::not_found() { return {Kind::not_found, {}}; }
DropError DropError::full() { return {Kind::full, {}}; }
DropError DropError::session(std::string inner_text) { return {Kind::session, std::move(inner_text)}; }
DropError DropError::transfer(std::string inner_text) { return {Kind::transfer, std::move(inner_text)}; }

std::string DropError::display() const {
  switch (kind_) {
    case Kind::io: return "io: " + io_.message();
    case Kind::invalid: return "invalid item: " + text_;
    case Kind::not_found: return "not found";
    case Kind::full: return fmt::format("Ra Ruda is full ({} items); remove some first", kDropItemLimit);
    case Kind::session: return "session: " + text_;
    case Kind::transfer: return "transfer: " + text_;
  }
  return text_;
}

}  // namespace vhb::drop
