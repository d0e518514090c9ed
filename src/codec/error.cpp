/*
 * Formats each refusal as one text wrapped by Error::text, with unknown_variant wording its
 * choices through expected_names and out_of_range going through invalid_value, so rewording either
 * helper also changes its caller's message.
 */
#include "codec/error.hpp"

#include <fmt/format.h>

namespace vhb::codec {

Error duplicate_field(std::string_view name) { return Error::text(fmt::format("duplicate field `{}`", name)); }

Error missing_field(std::string_view name) { return Error::text(fmt::format("missing field `{}`", name)); }

// Names keep the caller's order and any repeats; the word "expected" is left to the caller.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  // Handled here because expected_names would otherwise make the message end in "expected
  // nothing".
  if (expected.empty()) return Error::text(fmt::format("unknown variant `{}`, there are no variants", found));
  return Error::text(fmt::format("unknown variant `{}`, expected {}", found, expected_names(expected)));
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
  return Error::text(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  return Error::text(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

Error invalid_length(std::uint64_t n, std::string_view expected) {
  return Error::text(fmt::format("invalid length {}, expected {}", n, expected));
}

// For "300" and "u8" the inner text is "integer `300`"; invalid_value copies it into its own
// message before the temporary string is destroyed.
Error out_of_range(std::string_view number, std::string_view expected) {
  return invalid_value(fmt::format("integer `{}`", number), expected);
}

}  // namespace vhb::codec
