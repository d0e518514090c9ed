#pragma once
// This computer's clipboard as the clipboard layer sees it: one owner's
// offer read in one go (the private-content markers first, then text, HTML
// and a PNG image), and a new offer put in its place. The X11 selection
// (x11_clipboard.hpp) and a memory stand-in (memory_clipboard.hpp) implement
// it; both turn targets into an offer with the functions below, so they read
// and write the same names the same way.
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/shape.hpp"

namespace vhb::platform {

using ClipboardBytes = std::vector<std::uint8_t>;

// A marker target the owner offers; no data when asking for it failed.
struct ClipboardMarker {
  std::string name;
  std::optional<ClipboardBytes> data;
  bool operator==(const ClipboardMarker&) const = default;
};

struct ClipboardReadRules {
  // Marker targets, read first, in this order.
  std::vector<std::string> marker_names;
  // True when the markers read so far end the read: nothing else is asked for.
  std::function<bool(const std::vector<ClipboardMarker>&)> stop_after_markers;
  // Whether the image is still wanted after this text and HTML (either may be absent).
  std::function<bool(const std::optional<std::string>&, const std::optional<std::string>&)> wants_image;
};

// What one owner offered at one read. No owner gives an empty offer.
struct ClipboardOffer {
  std::vector<ClipboardMarker> markers;
  bool stopped = false;             // the markers ended the read
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> html;  // UTF-8
  std::optional<ClipboardBytes> png;
  bool operator==(const ClipboardOffer&) const = default;
};

// What a write offers: a text, or an HTML fragment with its plain text, or a PNG image.
struct ClipboardWrite {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<ClipboardBytes> png;
  // Asks clipboard monitors and clipboard history to leave the data alone.
  bool exclude_from_monitoring = false;
};

struct ClipboardWriteFailure : error::Shape<ClipboardWriteFailure> {
  enum class Kind : std::uint8_t { content_not_available, not_supported, occupied, conversion_failure, unknown };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::unknown, "Unknown error while interacting with the clipboard: {}"},
      {Kind::content_not_available,
       "The clipboard contents were not available in the requested format or the clipboard is empty."},
      {Kind::not_supported, "The selected clipboard is not supported with the current system configuration."},
      {Kind::occupied, "The native clipboard is not accessible due to being held by another party."},
      {Kind::conversion_failure,
       "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
       "appropriate format."},
  };
  // The kind and, for `unknown`, the description.
  using Shape::Shape;
};

// Reading fails with a text for the user: the owner's targets could not be
// read, or another owner took the clipboard meanwhile.
using ClipboardReadResult = boost::system::result<ClipboardOffer, std::string>;
using ClipboardWriteResult = boost::system::result<void, ClipboardWriteFailure>;

inline constexpr std::string_view kClipboardUncheckable =
    "the clipboard could not be checked for private content; it was not sent";
inline constexpr std::string_view kClipboardChangedWhileRead = "the clipboard changed while it was read; try again";

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // Blocks until the owner has answered or given up (each answer is bounded).
  virtual ClipboardReadResult read(const ClipboardReadRules& rules) = 0;
  // Replaces the clipboard's offer; the data stays offered until another owner takes over.
  virtual ClipboardWriteResult write(const ClipboardWrite& offer) = 0;
  // False once the instance can do nothing more (its display connection broke).
  virtual bool connected() const { return true; }
};

// Target names with a meaning of their own.
inline constexpr std::string_view kTargetUtf8 = "UTF8_STRING";
inline constexpr std::string_view kTargetTextPlainUtf8 = "text/plain;charset=utf-8";
inline constexpr std::string_view kTargetLatin1 = "STRING";
inline constexpr std::string_view kTargetHtml = "text/html";
inline constexpr std::string_view kTargetPng = "image/png";
inline constexpr std::string_view kMarkerExcludeFromMonitoring = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kMarkerPasswordHint = "x-kde-passwordManagerHint";

// One target of an offer. `format` is the property's item size: 8 for bytes,
// 32 for the 32-bit numbers of a marker (stored little-endian in `data`).
struct OfferedTarget {
  std::string name;
  ClipboardBytes data;
  int format = 8;
};

// The targets a write offers, in order of preference.
std::vector<OfferedTarget> targets_for_write(const ClipboardWrite& offer);

// Asks one target's data of the owner; none when the owner did not give it.
using TargetFetch = std::function<std::optional<ClipboardBytes>(std::string_view target)>;

// Reads an offer from an owner offering `targets`: the markers of `rules`
// that are offered, then (unless they stop the read) the first text target
// in preference order, the HTML and the image.
ClipboardOffer read_offered_targets(const std::vector<std::string>& targets, const TargetFetch& fetch,
                                    const ClipboardReadRules& rules);

// HTML as offered: UTF-16 when it starts with a byte order mark, else UTF-8
// (invalid sequences replaced).
std::string html_from_target(const ClipboardBytes& data);
// Latin-1 to UTF-8.
std::string text_from_latin1(const ClipboardBytes& data);

}  // namespace vhb::platform
