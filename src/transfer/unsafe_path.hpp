#pragma once
// Why a path offered by a peer cannot name anything on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/shape.hpp"

namespace vhb::transfer {

// Most components a file's path may have, sent or received.
inline constexpr std::size_t kMaxPathComponents = 32;

class UnsafePath : public error::Shape<UnsafePath> {
 public:
  enum class Kind : std::uint8_t { Traversal, TooDeep, Empty, Escapes };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Empty, "empty path"},
      {Kind::Traversal, "path traversal attempt: {}"},  // the component, quoted with escapes
      {Kind::TooDeep, "path too deep"},
      {Kind::Escapes, "destination escapes the download folder"},
  };

  static UnsafePath traversal(std::string component);
  static UnsafePath too_deep();
  static UnsafePath empty();
  static UnsafePath escapes();

  // The refused component of Traversal, as it was received.
  const std::string& component() const { return component_; }
  bool operator==(const UnsafePath&) const = default;

 private:
  std::string component_;
};

}  // namespace vhb::transfer
