/*
 * Translates between clipboard targets and the texts, HTML and images the rest of the program
 * handles. Writing expands one offer into a list of named targets; reading picks from the owner's
 * names and fetches their data through a callback, so no display connection is needed here. A read
 * runs in a fixed order, markers before content, because the caller's rules may end it early or
 * decline the image.
 */
#include "platform/clipboard_access.hpp"

#include <algorithm>

#include "codec/text.hpp"

namespace vhb::platform {

namespace {

ClipboardBytes bytes_of(std::string_view text) { return ClipboardBytes(text.begin(), text.end()); }

// Latin-1 holds the code points up to U+00FF; other texts are not offered as STRING.
std::optional<ClipboardBytes> latin1_of(std::string_view utf8) {
  ClipboardBytes out;
  for (char32_t cp : codec::decode_utf8(utf8)) {
    // One code point beyond the range drops the whole target, so no reader gets a text with
    // characters missing.
    if (cp > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(cp));
  }
  return out;
}

void add_text_targets(std::vector<OfferedTarget>& out, const std::string& text) {
  out.push_back({std::string(kTargetUtf8), bytes_of(text), 8});
  out.push_back({std::string(kTargetTextPlainUtf8), bytes_of(text), 8});
  if (auto latin1 = latin1_of(text)) out.push_back({std::string(kTargetLatin1), std::move(*latin1), 8});
}

bool offered(const std::vector<std::string>& targets, std::string_view name) {
  return std::find(targets.begin(), targets.end(), name) != targets.end();
}

std::optional<std::string> first_text(const std::vector<std::string>& targets, const TargetFetch& fetch) {
  for (auto name : {kTargetUtf8, kTargetTextPlainUtf8}) {
    if (!offered(targets, name)) continue;
    // A fetch that yields nothing falls through to the next name, so a listed but unanswered
    // target does not end the search.
    if (auto data = fetch(name)) return codec::utf8_lossy(codec::as_text(*data));
  }
  if (offered(targets, kTargetLatin1)) {
    if (auto data = fetch(kTargetLatin1)) return text_from_latin1(*data);
  }
  return std::nullopt;
}

}  // namespace

std::vector<OfferedTarget> targets_for_write(const ClipboardWrite& offer) {
  std::vector<OfferedTarget> out;
  if (offer.html) out.push_back({std::string(kTargetHtml), bytes_of(*offer.html), 8});
  if (offer.png) out.push_back({std::string(kTargetPng), *offer.png, 8});
  if (offer.text) add_text_targets(out, *offer.text);
  if (offer.exclude_from_monitoring) {
    // Four zero bytes at format 32 make a single 32-bit item of value 0.
    out.push_back({std::string(kMarkerExcludeFromMonitoring), ClipboardBytes(4, 0), 32});
    out.push_back({std::string(kMarkerPasswordHint), bytes_of("secret"), 8});
  }
  return out;
}

ClipboardOffer read_offered_targets(const std::vector<std::string>& targets, const TargetFetch& fetch,
                                    const ClipboardReadRules& rules) {
  ClipboardOffer offer;
  for (const auto& name : rules.marker_names) {
    // A marker whose fetch failed is still recorded, without data, so the stop rule can tell it
    // from one that was not offered.
    if (offered(targets, name)) offer.markers.push_back({name, fetch(name)});
  }
  // This must stay ahead of the content fetches: a stopped read returns the markers alone and
  // never asks for text, HTML or image.
  if (rules.stop_after_markers && rules.stop_after_markers(offer.markers)) {
    offer.stopped = true;
    return offer;
  }
  offer.text = first_text(targets, fetch);
  if (offered(targets, kTargetHtml)) {
    if (auto data = fetch(kTargetHtml)) offer.html = html_from_target(*data);
  }
  // Without a rule the image is wanted; with one, it sees the text and HTML already read.
  const bool wants_image = !rules.wants_image || rules.wants_image(offer.text, offer.html);
  if (wants_image && offered(targets, kTargetPng)) offer.png = fetch(kTargetPng);
  return offer;
}

std::string html_from_target(const ClipboardBytes& data) {
  const bool le = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  const bool be = data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF;
  if (!le && !be) return codec::utf8_lossy(codec::as_text(data));
  std::string out;
  const auto unit = [&](std::size_t i) -> char32_t {
    return le ? (data[i] | (data[i + 1] << 8)) : ((data[i] << 8) | data[i + 1]);
  };
  // Starts past the byte order mark and takes whole two-byte units only, so unit() never reads
  // beyond the end.
  for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < data.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
        // step of two skips the low half.
        codec::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, and the unit after it is still decoded by
    // itself.
    codec::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
  }
  // An odd length leaves half a unit at the end, shown as one U+FFFD.
  if (data.size() % 2 != 0) codec::append_utf8(out, 0xFFFD);
  return out;
}

std::string text_from_latin1(const ClipboardBytes& data) {
  std::string out;
  for (auto b : data) codec::append_utf8(out, b);
  return out;
}

}  // namespace vhb::platform
