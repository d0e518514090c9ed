#pragma once
// Why a path offered by a peer cannot name anything on disk.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::transfer {

// Most components a file's path may have, sent or received.
inline constexpr std::size_t kMaxPathComponents = 32;

class UnsafePath {
 public:
  enum class Kind : std::uint8_t { Traversal, TooDeep, Empty, Escapes };

  UnsafePath() = default;
  // "path traversal attempt: " and the component, quoted with escapes.
  static UnsafePath traversal(std::string component);
  static UnsafePath too_deep();  // "path too deep"
  static UnsafePath empty();     // "empty path"
  static UnsafePath escapes();   // "destination escapes the download folder"

  Kind kind() const { return kind_; }
  // The refused component of Traversal, as it was received.
  const std::string& component() const { return component_; }
  std::string display() const;
  bool operator==(const UnsafePath&) const = default;

 private:
  Kind kind_ = Kind::Empty;
  std::string component_;
};

}  // namespace vhb::transfer

template <>
struct fmt::formatter<vhb::transfer::UnsafePath> : fmt::formatter<std::string_view> {
  auto format(const vhb::transfer::UnsafePath& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
