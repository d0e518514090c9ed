/*
 * Screens a continue context that arrived from a peer. clean_continue_title rewrites the title in
 * place and refuses nothing, while validate_continue_context changes nothing and returns the text
 * of the first broken rule. Both use is_invisible_char, one to strip such characters from the
 * title, the other to refuse a document id that has one. The validator does not look at the title,
 * so the title's limit holds only once the cleaning has run.
 */
#include "clipboard/continue_checks.hpp"

#include <cmath>

#include "codec/text.hpp"
#include "url/link_check.hpp"

namespace vhb::clipboard {

namespace {

bool holds_invisible(std::string_view text) {
  for (const char32_t cp : codec::decode_utf8(text)) {
    if (is_invisible_char(cp)) return true;
  }
  return false;
}

// Needs trim_white_space to return a view into the same buffer: the pointer difference is then the
// length of the leading white space, which is kept. An empty result returns early, before any
// pointer is used.
std::string_view trim_end_white_space(std::string_view text) {
  const std::string_view trimmed = codec::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

bool is_invisible_char(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  // Both ends are inclusive. 0x200D falls between two ranges, and 0xFE0E and 0xFE0F come just
  // after another, so joined emoji stay whole.
  static constexpr Range kInvisible[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
      {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200C}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F},
      {0x3164, 0x3164}, {0xFE00, 0xFE0D}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
  };
  for (const auto& range : kInvisible) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

void clean_continue_title(ContinueContext& context) {
  if (!context.title) return;
  std::string visible;
  for (const char32_t cp : codec::decode_utf8(*context.title)) {
    if (!is_invisible_char(cp)) codec::append_utf8(visible, cp);
  }
  std::string_view title = codec::trim_white_space(visible);
  // The byte cut can land right after a space inside the title, so the end is trimmed a second
  // time.
  title = trim_end_white_space(codec::utf8_prefix(title, kMaxContinueTitleBytes));
  if (title.empty()) {
    context.title.reset();
  } else {
    context.title = std::string(title);
  }
}

std::optional<std::string> validate_continue_context(const ContinueContext& context, const identity::DeviceId& peer) {
  if (context.source_device != peer) return std::string("source device does not match the session");
  if (context.url) {
    auto checked = url::check_link_url(*context.url);
    if (!checked) return checked.error().display();
  }
  if (!context.url && !context.document_id) return std::string("context needs a url or a document id");
  if (context.document_id &&
      (context.document_id->size() > kMaxContinueDocumentIdBytes || holds_invisible(*context.document_id))) {
    return std::string("invalid document id");
  }
  if (context.selection && context.selection->size() > kMaxContinueSelectionBytes) {
    return std::string("selection too long");
  }
  if (context.position) {
    const double position = *context.position;
    // NaN compares false with everything, so without isfinite it would pass both range tests.
    if (!std::isfinite(position) || position < 0) return std::string("invalid position");
    if (position > 1 && context.type != ContinueKind::media) {
      return std::string("scroll position must be within 0..=1");
    }
  }
  if (context.page && *context.page == 0) return std::string("pages are 1-based");
  return std::nullopt;
}

}  // namespace vhb::clipboard
