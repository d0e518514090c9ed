#include "clipboard/os_clipboard.hpp"

#include <algorithm>
#include <utility>

#include "clipboard/clipboard_rules.hpp"
#include "clipboard/html_sanitizer.hpp"
#include "clipboard/png_image.hpp"
#include "codec/text.hpp"

namespace vhb::clipboard {

namespace {

using ReadResult = boost::system::result<ClipboardItem, ClipboardReadError>;
using WriteResult = boost::system::result<void, std::string>;

ReadResult read_error(ClipboardReadError::Kind kind, std::string text = {}) {
  return ReadResult(boost::system::in_place_error, ClipboardReadError{kind, std::move(text)});
}

bool zero_u32_le(const std::optional<std::vector<std::uint8_t>>& data) {
  return data && data->size() >= 4 && (*data)[0] == 0 && (*data)[1] == 0 && (*data)[2] == 0 && (*data)[3] == 0;
}

bool says_secret(const std::vector<std::uint8_t>& data) {
  const std::string text = codec::utf8_lossy(codec::as_text(data));
  const std::string_view word = codec::trim_white_space(text);
  constexpr std::string_view kSecret = "secret";
  return word.size() == kSecret.size() && std::equal(word.begin(), word.end(), kSecret.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

bool held_text(const std::optional<std::string>& text) { return text && !text->empty(); }
bool held_html(const std::optional<std::string>& html) { return html && !codec::trim_white_space(*html).empty(); }
bool rich_text_held(const std::optional<std::string>& text, const std::optional<std::string>& html) {
  return held_text(text) && held_html(html) && html->size() <= kMaxClipboardHtmlBytes;
}

}  // namespace

bool is_privacy_mark(std::string_view name, const std::optional<std::vector<std::uint8_t>>& data) {
  if (name == "CanIncludeInClipboardHistory" || name == "CanUploadToCloudClipboard") return zero_u32_le(data);
  if (name == "x-kde-passwordManagerHint") return !data || says_secret(*data);
  return std::find(kPrivacyMarkers.begin(), kPrivacyMarkers.end(), name) != kPrivacyMarkers.end();
}

std::optional<std::string> find_concealed_marker(const std::vector<platform::ClipboardMarker>& markers) {
  for (auto name : kPrivacyMarkers) {
    for (const auto& marker : markers) {
      if (marker.name == name && is_privacy_mark(name, marker.data)) return std::string(name);
    }
  }
  return std::nullopt;
}

platform::ClipboardReadRules clipboard_read_rules() {
  platform::ClipboardReadRules rules;
  rules.marker_names.assign(kPrivacyMarkers.begin(), kPrivacyMarkers.end());
  rules.stop_after_markers = [](const std::vector<platform::ClipboardMarker>& markers) {
    return find_concealed_marker(markers).has_value();
  };
  rules.wants_image = [](const std::optional<std::string>& text, const std::optional<std::string>& html) {
    return !rich_text_held(text, html);
  };
  return rules;
}

ReadResult item_from_offer(platform::ClipboardOffer offer) {
  if (auto marker = find_concealed_marker(offer.markers))
    return read_error(ClipboardReadError::Kind::concealed, *marker);
  if (rich_text_held(offer.text, offer.html)) {
    return ClipboardItem::now(make_html_content(std::move(*offer.html), std::move(offer.text)));
  }
  // An image that does not decode counts as not offered; one that decodes is written anew within the limit.
  if (offer.png) {
    if (auto image = decode_png_rgba(*offer.png)) {
      auto png = encode_png_rgba(image->width, image->height, image->rgba, kMaxClipboardPngBytes);
      if (!png) return read_error(ClipboardReadError::Kind::other, std::move(png).error());
      return ClipboardItem::now(ClipboardContent{ClipboardContent::ImagePng{std::move(*png)}});
    }
  }
  if (held_text(offer.text)) return ClipboardItem::now(clipboard_content_from_text(std::move(*offer.text)));
  if (held_html(offer.html)) return ClipboardItem::now(make_html_content(std::move(*offer.html), std::nullopt));
  return read_error(ClipboardReadError::Kind::empty);
}

platform::ClipboardAccess* OsClipboard::instance() {
  // A broken instance is replaced, so that a restarted display is used again.
  if (instance_ && !instance_->connected()) instance_.reset();
  if (!instance_ && open_) instance_ = open_();
  return instance_.get();
}

ReadResult OsClipboard::read_os_clipboard() {
  std::optional<platform::ClipboardReadResult> offer;
  {
    std::lock_guard lock(mutex_);
    auto* access = instance();
    if (!access) return read_error(ClipboardReadError::Kind::other, "this computer's clipboard cannot be read here");
    offer = access->read(clipboard_read_rules());
  }
  if (!*offer) return read_error(ClipboardReadError::Kind::other, offer->error());
  return item_from_offer(std::move(**offer));
}

WriteResult OsClipboard::write_os_clipboard(const ClipboardItem& item) {
  platform::ClipboardWrite offer;
  offer.exclude_from_monitoring = item.sensitive;
  if (const auto* image = std::get_if<ClipboardContent::ImagePng>(&item.content.value)) {
    auto decoded = decode_png_rgba(image->png);
    if (!decoded) return WriteResult(boost::system::in_place_error, std::move(decoded).error());
    offer.png = image->png;
  } else if (const auto* text = std::get_if<ClipboardContent::Text>(&item.content.value)) {
    offer.text = text->text;
  } else if (const auto* url = std::get_if<ClipboardContent::Url>(&item.content.value)) {
    offer.text = url->url;
  } else if (const auto* html = std::get_if<ClipboardContent::Html>(&item.content.value)) {
    offer.html = html->html;
    offer.text = html->text;
  }
  std::lock_guard lock(mutex_);
  auto* access = instance();
  if (!access) {
    return WriteResult(
        boost::system::in_place_error,
        platform::ClipboardWriteFailure{platform::ClipboardWriteFailure::Kind::not_supported, {}}.display());
  }
  auto written = access->write(offer);
  if (written) return {};
  // The next operation starts with a new instance.
  instance_.reset();
  return WriteResult(boost::system::in_place_error, written.error().display());
}

}  // namespace vhb::clipboard
