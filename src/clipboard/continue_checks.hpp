#pragma once
// The receiving side's checks of a continue context: its title cleaned, and
// the context refused unless it comes from the session's peer and its fields
// are within their limits.
#include <optional>
#include <string>

#include "clipboard/continue_context.hpp"
#include "identity/device_id.hpp"

namespace vhb::clipboard {

inline constexpr std::size_t kMaxContinueDocumentIdBytes = 512;
inline constexpr std::size_t kMaxContinueSelectionBytes = 4096;
inline constexpr std::size_t kMaxContinueTitleBytes = 256;

// Controls, format characters and fillers that show nothing (U+200D, which
// joins emoji, and the emoji variation selectors are not among them).
bool is_invisible_char(char32_t cp);

// Invisible characters removed, trimmed, cut to 256 bytes; none when nothing is left.
void clean_continue_title(ContinueContext& context);

// Nothing, or the first rule the context breaks.
std::optional<std::string> validate_continue_context(const ContinueContext& context, const identity::DeviceId& peer);

}  // namespace vhb::clipboard
