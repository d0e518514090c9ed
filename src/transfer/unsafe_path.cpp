#include "transfer/unsafe_path.hpp"

#include <utility>

#include "codec/text.hpp"

namespace vhb::transfer {

UnsafePath UnsafePath::traversal(std::string component) {
  UnsafePath e;
  e.kind_ = Kind::Traversal;
  e.component_ = std::move(component);
  return e;
}

UnsafePath UnsafePath::too_deep() {
  UnsafePath e;
  e.kind_ = Kind::TooDeep;
  return e;
}

UnsafePath UnsafePath::empty() {
  UnsafePath e;
  e.kind_ = Kind::Empty;
  return e;
}

UnsafePath UnsafePath::escapes() {
  UnsafePath e;
  e.kind_ = Kind::Escapes;
  return e;
}

std::string UnsafePath::display() const {
  switch (kind_) {
    case Kind::Traversal: return "path traversal attempt: " + codec::debug_quoted(component_);
    case Kind::TooDeep: return "path too deep";
    case Kind::Empty: return "empty path";
    case Kind::Escapes: return "destination escapes the download folder";
  }
  return {};
}

}  // namespace vhb::transfer
