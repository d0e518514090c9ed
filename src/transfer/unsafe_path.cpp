/*
 * Builds the refusals; only a traversal carries data beyond its kind.
 */
#include "transfer/unsafe_path.hpp"

#include <utility>

#include "codec/text.hpp"

namespace vhb::transfer {

UnsafePath UnsafePath::traversal(std::string component) {
  // The quoted text is made first, while the component is still whole; then it is moved.
  return make<Kind::Traversal>(codec::debug_quoted(component)).with(&UnsafePath::component_, std::move(component));
}

UnsafePath UnsafePath::too_deep() { return make<Kind::TooDeep>(); }
UnsafePath UnsafePath::empty() { return make<Kind::Empty>(); }
UnsafePath UnsafePath::escapes() { return make<Kind::Escapes>(); }

}  // namespace vhb::transfer
