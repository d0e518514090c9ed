/*
 * Decides whether a content is acceptable and which form a peer can take. Validation returns a
 * message for the first broken rule, or nothing. prepare_clipboard_for_peer() runs it before
 * looking at the peer's level, so invalid content is refused at every level.
 */
#include "clipboard/clipboard_rules.hpp"

#include "clipboard/png_header.hpp"
#include "codec/text.hpp"
#include "url/link_check.hpp"

namespace vhb::clipboard {

namespace {

constexpr std::size_t kMiB = 1'048'576;

// Goes by code point rather than byte, so white space outside ASCII is found too.
bool holds_white_space(std::string_view text) {
  for (const char32_t cp : codec::decode_utf8(text)) {
    if (codec::is_white_space(cp)) return true;
  }
  return false;
}

std::optional<std::string> validate_text_size(const std::string& text) {
  // Counts bytes, not characters, and the limit itself is allowed: 1048576 bytes pass, 1048577
  // fail with "limit 1 MiB".
  if (text.size() > kMaxClipboardTextBytes)
    return fmt::format("text too large (limit {} MiB)", kMaxClipboardTextBytes / kMiB);
  return std::nullopt;
}

}  // namespace

ClipboardError ClipboardError::invalid(std::string_view message) { return make<Kind::invalid>(message); }
ClipboardError ClipboardError::peer_too_old(std::string_view what) { return make<Kind::peer_too_old>(what); }

ClipboardContent clipboard_content_from_text(std::string text) {
  auto link = url::check_link_url(text);
  // Trimming first forgives white space around the link; any left inside, as in a link followed by
  // a word, keeps the whole text as text.
  if (!link || holds_white_space(codec::trim_white_space(text))) return {ClipboardContent::Text{std::move(text)}};
  return {ClipboardContent::Url{std::move(*link)}};
}

std::optional<std::string> validate_clipboard_content(const ClipboardContent& content) {
  if (const auto* text = std::get_if<ClipboardContent::Text>(&content.value)) return validate_text_size(text->text);
  if (const auto* link = std::get_if<ClipboardContent::Url>(&content.value)) {
    auto checked = url::check_link_url(link->url);
    if (!checked) return checked.error().display();
    return std::nullopt;
  }
  if (const auto* image = std::get_if<ClipboardContent::ImagePng>(&content.value)) {
    if (image->png.size() > kMaxClipboardPngBytes) {
      return fmt::format("image too large (limit {} MiB as PNG)", kMaxClipboardPngBytes / kMiB);
    }
    auto header = check_png_header(image->png);
    if (!header) return header.error();
    return std::nullopt;
  }
  // The other three alternatives have returned by now, so this get cannot throw.
  const auto& html = std::get<ClipboardContent::Html>(content.value);
  if (codec::trim_white_space(html.html).empty()) return std::string("rich text is empty");
  if (html.html.size() > kMaxClipboardHtmlBytes) {
    return fmt::format("rich text too large (limit {} MiB)", kMaxClipboardHtmlBytes / kMiB);
  }
  // The plain rendering has its own, smaller limit and may be empty, unlike the markup.
  return validate_text_size(html.text);
}

boost::system::result<ClipboardItem, ClipboardError> prepare_clipboard_for_peer(const ClipboardItem& item,
                                                                                std::uint16_t level) {
  if (auto invalid = validate_clipboard_content(item.content)) return ClipboardError::invalid(std::move(*invalid));
  if (level > 1) return item;
  if (std::holds_alternative<ClipboardContent::ImagePng>(item.content.value)) {
    return ClipboardError::peer_too_old("images");
  }
  ClipboardItem out = item;
  if (const auto* html = std::get_if<ClipboardContent::Html>(&item.content.value)) {
    // Only the content is replaced; the copy time and the private mark carry over. The plain text
    // already passed the text limit during validation, so it needs no second check.
    out.content = {ClipboardContent::Text{html->text}};
  }
  return out;
}

}  // namespace vhb::clipboard
