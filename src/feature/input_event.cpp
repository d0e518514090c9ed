/*
 * Names, bounds and encodes remote-input events. The position of an alternative in
 * InputEvent::value ties the parts together: the tag table, the tag lookup and the codec's table
 * of readers all use the same index. Decoding turns the tag into that index and lets the matching
 * variant read its fields, without applying any bounds; sanitize is a separate step that a caller
 * must run before injecting an event.
 */
#include "feature/input_event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "codec/text.hpp"

namespace vhb::feature {

namespace {
// The order must match the alternatives of InputEvent::value, since an index found here selects
// the variant to read. A new variant needs its tag at the same position in both lists, ahead of
// Unknown.
constexpr std::array<std::string_view, 9> kTags = {"move", "move_to", "button", "click", "scroll",
                                                   "text", "key",     "chord",  "media"};
// This is 9, the index of Unknown, which therefore has to stay the last alternative.
constexpr std::size_t kUnknownTag = kTags.size();
}  // namespace

MediaKey media_key_from_name(std::string_view name) {
  auto key = codec::enum_from_name<MediaKey>(name);
  return key ? *key : MediaKey::unknown;
}

std::string_view InputEvent::tag_name() const {
  // Unknown has index 9, past the table; the bound check turns it into "unknown" instead of
  // reading beyond the end.
  const std::size_t index = value.index();
  return index < kTags.size() ? kTags[index] : std::string_view("unknown");
}

std::size_t InputEvent::tag_index(std::string_view tag) {
  // The comparison is exact, so "move" gives 0 while "Move" gives 9.
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == tag) return i;
  return kTags.size();
}

namespace {

bool any_modifier(const InputEvent::Chord& c) { return c.ctrl || c.alt || c.shift || c.meta; }

// Reduces a chord to one meaning. Both a key and a character is ambiguous and dropped, and so is
// neither, even with modifiers held. Without modifiers a key becomes a Key event and a character
// becomes Text.
std::optional<InputEvent> sanitize_chord(InputEvent::Chord chord) {
  if (chord.key && chord.ch) return std::nullopt;
  if (chord.key) {
    if (any_modifier(chord)) return InputEvent{chord};
    return InputEvent{InputEvent::Key{*chord.key}};
  }
  // Only printable ASCII without the space can be pressed with modifiers the
  // same way on every keyboard layout; letters go as their lower-case key.
  if (!chord.ch || *chord.ch < U'!' || *chord.ch > U'~') return std::nullopt;
  char32_t ch = *chord.ch;
  // Ctrl with 'A' becomes Ctrl with 'a' (65 - 65 + 97 = 97), and no shift is added. The lowering
  // also applies without modifiers, so a lone 'A' is typed as "a".
  if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';
  chord.ch = ch;
  if (any_modifier(chord)) return InputEvent{chord};
  std::string text;
  codec::append_utf8(text, ch);
  return InputEvent{InputEvent::Text{std::move(text)}};
}

}  // namespace

// The visitor has one overload for each alternative, so a new variant does not compile until its
// treatment is decided here.
std::optional<InputEvent> InputEvent::sanitize(InputEvent event) {
  struct Visit {
    std::optional<InputEvent> operator()(Move m) const {
      // A step of -5000 becomes -2000: the event is kept and only shortened.
      m.dx = std::clamp(m.dx, -kMaxMoveStep, kMaxMoveStep);
      m.dy = std::clamp(m.dy, -kMaxMoveStep, kMaxMoveStep);
      return InputEvent{m};
    }
    std::optional<InputEvent> operator()(MoveTo m) const {
      // Positions are unsigned, so an upper cap is enough: 12000 becomes 10000.
      m.x = std::min(m.x, kMaxPosition);
      m.y = std::min(m.y, kMaxPosition);
      return InputEvent{m};
    }
    std::optional<InputEvent> operator()(Button b) const { return InputEvent{b}; }
    std::optional<InputEvent> operator()(Click c) const { return InputEvent{c}; }
    std::optional<InputEvent> operator()(Scroll s) const {
      s.dx = std::clamp(s.dx, -kMaxScrollStep, kMaxScrollStep);
      s.dy = std::clamp(s.dy, -kMaxScrollStep, kMaxScrollStep);
      return InputEvent{s};
    }
    std::optional<InputEvent> operator()(Text t) const {
      std::string kept = codec::without_controls(t.text, kMaxTextChars, false);
      // Tested after cleaning, so a text of nothing but control characters is dropped as well.
      if (kept.empty()) return std::nullopt;
      return InputEvent{Text{std::move(kept)}};
    }
    std::optional<InputEvent> operator()(Key k) const { return InputEvent{k}; }
    std::optional<InputEvent> operator()(Chord c) const { return sanitize_chord(std::move(c)); }
    std::optional<InputEvent> operator()(Media m) const {
      // The decoder reads unlisted media names as unknown instead of failing, so they are weeded
      // out here.
      if (m.key == MediaKey::unknown) return std::nullopt;
      return InputEvent{m};
    }
    std::optional<InputEvent> operator()(Unknown) const { return std::nullopt; }
  };
  return std::visit(Visit{}, std::move(event.value));
}

}  // namespace vhb::feature

namespace vhb::codec {

namespace {

using feature::InputEvent;
using EventValue = decltype(InputEvent::value);

// The tag: a text (CBOR also gives a byte string); a number is no tag.
Result<std::size_t> read_event_tag(ValueReader& r) {
  auto tag = r.next();
  if (!tag) return tag.error();
  const bool stringy = tag->kind == ItemKind::text || (tag->kind == ItemKind::bytes && r.format() == Format::cbor);
  if (!stringy) return invalid_type(describe(*tag), "variant identifier");
  // An unlisted tag is not an error: it comes back as kUnknownTag, which both callers must handle
  // before they pick a reader.
  return InputEvent::tag_index(tag->str);
}

// "invalid length 3, expected 2 elements in sequence"
Error too_many_event_values(std::uint64_t found, std::size_t fields) {
  return invalid_length(found, fmt::format("{} element{} in sequence", fields, fields == 1 ? "" : "s"));
}

// Tells whether a variant's fields are matched by member name or taken by position.
enum class EventForm : std::uint8_t { object, array };

template <std::size_t I>
Result<void> read_variant(ValueReader& r, EventForm form, InputEvent& out) {
  using V = std::variant_alternative_t<I, EventValue>;
  // Emplacing first gives the fields their defaults, which the codec then overwrites in place.
  // After an error, out may hold a partly read variant.
  auto& v = out.value.emplace<I>();
  if (form == EventForm::object) return Codec<V>::read(r, v);
  return Codec<V>::read_positional(r, v, too_many_event_values);
}

template <std::size_t... I>
Result<void> read_variant_at(std::size_t index, ValueReader& r, EventForm form, InputEvent& out,
                             std::index_sequence<I...>) {
  using Reader = Result<void> (*)(ValueReader&, EventForm, InputEvent&);
  // Turns the runtime index into a compile-time one: entry 2 is read_variant<2>, the reader for
  // Button. The index is not checked, so it must be below the table's size of 9.
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_variant<I>...};
  return readers[index](r, form, out);
}

// The values after an unknown tag in the array form.
Result<void> skip_unknown_values(ValueReader& r) {
  // The values are walked before they are judged, so the count is known for the error text. A lone
  // unknown tag leaves 0 and passes with either kind of reader.
  auto n = skip_remaining(r);
  if (!n) return n.error();
  if (*n > 0 && !r.fallback_takes_values()) return invalid_length(*n, "0 elements in sequence");
  return {};
}

}  // namespace

void Codec<InputEvent>::write(ValueWriter& w, const InputEvent& v) {
  std::visit(
      [&](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, InputEvent::Unknown>) {
          w.begin_map(1);
          w.key("t");
          // Not one of the listed tags, so it decodes to Unknown again and the round trip holds.
          w.text("unknown");
        } else {
          // The size is announced before the members, so it must match what write_members writes:
          // a Move has "t", dx and dy, hence 3. The count takes the value itself because a chord
          // leaves out an absent key or character.
          w.begin_map(1 + Codec<V>::member_count(variant));
          w.key("t");
          w.text(v.tag_name());
          Codec<V>::write_members(w, variant);
        }
        w.end_map();
      },
      v.value);
}

Result<void> Codec<InputEvent>::read(ValueReader& r, InputEvent& out) {
  // One less than the variant's size leaves out Unknown, which has no reader: indexes 0 to 8.
  constexpr auto kinds = std::make_index_sequence<std::variant_size_v<EventValue> - 1>{};
  // Taken before the first item is consumed, because the object form goes back to the start of the
  // map.
  const Mark start = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind == ItemKind::map) {
    // The tag first, wherever it stands; the other members are only walked.
    std::size_t tag = 0;
    auto found = read_tag_member(r, "t", [&](ValueReader& in) -> Result<void> {
      auto t = read_event_tag(in);
      if (!t) return t.error();
      tag = *t;
      return {};
    });
    if (!found) return found;
    if (tag == feature::kUnknownTag) {
      out.value = InputEvent::Unknown{};
      return {};
    }
    // The variant reads the whole object again; "t" is no field of it and is skipped.
    r.reset(start);
    return read_variant_at(tag, r, EventForm::object, out, kinds);
  }
  if (head->kind == ItemKind::array) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return missing_field("t");
    auto tag = read_event_tag(r);
    if (!tag) return tag.error();
    if (*tag == feature::kUnknownTag) {
      out.value = InputEvent::Unknown{};
      return skip_unknown_values(r);
    }
    // No reset here: the tag is consumed and the rest are the fields in order, so ["move", 3, -4]
    // gives dx 3 and dy -4.
    return read_variant_at(*tag, r, EventForm::array, out, kinds);
  }
  return invalid_type(describe(*head), "internally tagged enum InputEvent");
}

}  // namespace vhb::codec
