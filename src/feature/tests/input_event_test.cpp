/*
 * Checks how input events are read, written and bounded. The reading tests push the same event
 * through the codec's JSON text, JSON tree and CBOR entry points and expect one verdict from all
 * three. The writing tests compare the encoder's output with CBOR bytes spelled out by hand, so a
 * change of entry order or integer width fails even if the result would still decode. The last
 * test runs events through sanitize, which returns the event, a changed one or nothing. The tests
 * share no state, and most are tables in which a new case is one more row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "feature/input_event.hpp"

namespace vhb::feature {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pastes the argument in as the value of `events`, so it has to be valid JSON by itself; parse
// throws otherwise. For example, "[]" becomes {"events": []} and then the bytes A1 66 "events" 80.
Bytes payload_of(const std::string& events_json) {
  return nlohmann::json::to_cbor(nlohmann::json::parse(R"({"events": )" + events_json + "}"));
}

// One event through the three readers: JSON text, the JSON tree, CBOR.
struct ReadCase {
  std::string json;
  std::optional<InputEvent> read;  // none: every reader refuses it
  std::string refusal{};           // the start of the JSON text reader's refusal
};

// The rows sit on both sides of each limit: x takes 65535 but not 65536 or -1, and dx refuses
// 2147483648, one above the largest signed 32-bit value. Unknown names differ by place: a foreign
// tag reads as Unknown and a foreign media key as MediaKey::unknown, while a foreign key or button
// name refuses the whole event. Extra fields are ignored, and so are the wrongly typed fields of
// an unknown tag.
TEST(InputEventReadTest, EveryReaderTakesAndRefusesTheSameEvents) {
  using E = InputEvent;
  const std::vector<ReadCase> cases = {
      {R"({"t": "move", "dx": 5000, "dy": -5000})", E{E::Move{5000, -5000}}},
      {R"({"dx": 3, "dy": -2, "t": "move"})", E{E::Move{3, -2}}},
      {R"({"t": "move_to", "x": 65535, "y": 0})", E{E::MoveTo{65535, 0}}},
      {R"({"t": "button", "button": "middle", "down": true})", E{E::Button{MouseButton::middle, true}}},
      {R"({"t": "click", "button": "right", "extra": [1, 2]})", E{E::Click{MouseButton::right}}},
      {R"({"t": "scroll", "dx": 0, "dy": -120})", E{E::Scroll{0, -120}}},
      {R"({"t": "text", "text": "h\u00e9"})", E{E::Text{"h\xC3\xA9"}}},
      {R"({"t": "key", "key": "page_down"})", E{E::Key{InputKey::page_down}}},
      {R"({"t": "chord"})", E{E::Chord{}}},
      {R"({"t": "chord", "ctrl": true, "ch": "C"})", E{E::Chord{.ctrl = true, .ch = U'C'}}},
      {R"({"t": "chord", "meta": true, "key": "f12", "ch": null})", E{E::Chord{.meta = true, .key = InputKey::f12}}},
      {R"({"t": "media", "key": "mute"})", E{E::Media{MediaKey::mute}}},
      {R"({"t": "media", "key": "rewind"})", E{E::Media{MediaKey::unknown}}},
      {R"({"t": "swipe", "dx": "anything"})", E{E::Unknown{}}},
      {R"({"t": "unknown"})", E{E::Unknown{}}},
      {R"({"t": "move_to", "x": 65536, "y": 0})", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {R"({"t": "move_to", "x": -1, "y": 0})", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {R"({"t": "move", "dx": 2147483648, "dy": 0})", std::nullopt, "invalid value: integer `2147483648`"},
      {R"({"t": "move", "dx": 1})", std::nullopt, "missing field `dy`"},
      {R"({"t": "key", "key": "f13"})", std::nullopt, "unknown variant `f13`"},
      {R"({"t": "click", "button": "side"})", std::nullopt, "unknown variant `side`"},
      {R"({"t": "button", "button": "left", "down": 1})", std::nullopt, "invalid type"},
      {R"({"t": "chord", "ch": "ab"})", std::nullopt, ""},
      {R"({"t": "chord", "ch": ""})", std::nullopt, ""},
      {R"({"dx": 1, "dy": 2})", std::nullopt, "missing field `t`"},
      {R"({"t": 3})", std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto text = codec::from_json<InputEvent>(c.json);
    // Parsing into a tree sorts the keys, so here and in the CBOR below a move arrives as dx, dy,
    // t whatever order the row has. Both readers must therefore cope with fields that come before
    // the tag. Only the text reader sees the order as written.
    const auto tree = codec::from_json_value<InputEvent>(nlohmann::json::parse(c.json));
    const auto cbor = codec::from_cbor<InputEvent>(nlohmann::json::to_cbor(nlohmann::json::parse(c.json)));
    if (c.read) {
      // ASSERT rather than EXPECT, since the comparisons below dereference all three results. A
      // failure here also ends the test, so later rows are not tried.
      ASSERT_TRUE(text) << text.error().display();
      ASSERT_TRUE(tree) << tree.error().display();
      ASSERT_TRUE(cbor) << cbor.error().display();
      EXPECT_EQ(*text, *c.read);
      EXPECT_EQ(*tree, *c.read);
      EXPECT_EQ(*cbor, *c.read);
    } else {
      // Must stop the test if the text was accepted, because error() is read below. For the tree
      // and CBOR readers only the refusal counts, not its wording.
      ASSERT_FALSE(text);
      EXPECT_FALSE(tree);
      EXPECT_FALSE(cbor);
      // An empty refusal matches every message, so the two rows with a bad `ch` check only that
      // the event is refused.
      EXPECT_TRUE(text.error().display().starts_with(c.refusal)) << text.error().display();
    }
  }
}

// The inputs are raw text and handwritten bytes because a parsed JSON tree keeps one value per key
// and would lose the repetition. The repeated values are equal to the first ones, so it is the
// repetition itself that is refused, not a conflict.
TEST(InputEventReadTest, ATagOrFieldGivenTwiceIsRefused) {
  EXPECT_TRUE(codec::from_json<InputEvent>(R"({"t": "move", "dx": 1, "dy": 2, "t": "move"})")
                  .error()
                  .display()
                  .starts_with("duplicate field `t`"));
  EXPECT_TRUE(codec::from_json<InputEvent>(R"({"t": "move", "dx": 1, "dy": 2, "dx": 1})")
                  .error()
                  .display()
                  .starts_with("duplicate field `dx`"));
  // {"t": "click", "button": "left", "button": "left"} in CBOR.
  const Bytes twice = {0xA3, 0x61, 't', 0x65, 'c',  'l', 'i', 'c', 'k', 0x66, 'b', 'u',  't', 't', 'o', 'n', 0x64,
                       'l',  'e',  'f', 't',  0x66, 'b', 'u', 't', 't', 'o',  'n', 0x64, 'l', 'e', 'f', 't'};
  // The head 0xA3 announces three entries, which puts the second `button` inside the map and not
  // after its end.
  EXPECT_FALSE(codec::from_cbor<InputEvent>(twice));
}

// In CBOR the head of a one-byte byte string is 0x41 and that of a one-byte text string 0x61. Tag,
// field name and value all use the byte form here, so each of these places has to accept it.
TEST(InputEventReadTest, CborTakesByteStringsWhereTextIsExpected) {
  // {h'74': h'6b6579', h'6b6579': h'656e746572'}: a key event with every string a byte string.
  const Bytes bytes = {0xA2, 0x41, 't', 0x43, 'k', 'e', 'y', 0x43, 'k', 'e', 'y', 0x45, 'e', 'n', 't', 'e', 'r'};
  const auto read = codec::from_cbor<InputEvent>(bytes);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, InputEvent{InputEvent::Key{InputKey::enter}});
}

TEST(InputEventsPayloadTest, WritesTheEntriesInTheirOrderWithShortestIntegers) {
  using E = InputEvent;
  struct Case {
    InputEvent event;
    Bytes bytes;
  };
  // A negative n is stored as -1 - n: -3 gives 2 and the byte 0x22, -25 gives 24. Values up to 23
  // fit in the head byte, so 20 is 0x14, while 24 needs a second byte (0x38 0x18) and 1000 needs
  // two more (0x19 0x03 0xE8). The chord row shows that false modifiers are written (0xF4) but an
  // unset `ch` is left out.
  const std::vector<Case> cases = {
      {E{E::Move{-3, 5}}, {0xA3, 0x61, 't', 0x64, 'm', 'o', 'v', 'e', 0x62, 'd', 'x', 0x22, 0x62, 'd', 'y', 0x05}},
      {E{E::Move{-1, -25}},
       {0xA3, 0x61, 't', 0x64, 'm', 'o', 'v', 'e', 0x62, 'd', 'x', 0x20, 0x62, 'd', 'y', 0x38, 0x18}},
      {E{E::MoveTo{1000, 20}},
       {0xA3, 0x61, 't', 0x67, 'm', 'o', 'v', 'e', '_', 't', 'o', 0x61, 'x', 0x19, 0x03, 0xE8, 0x61, 'y', 0x14}},
      {E{E::MoveTo{65535, 0}},
       {0xA3, 0x61, 't', 0x67, 'm', 'o', 'v', 'e', '_', 't', 'o', 0x61, 'x', 0x19, 0xFF, 0xFF, 0x61, 'y', 0x00}},
      {E{E::Chord{.ctrl = true, .key = InputKey::f1}},
       {0xA6, 0x61, 't', 0x65, 'c', 'h', 'o',  'r',  'd', 0x64, 'c', 't', 'r',  'l',  0xF5, 0x63, 'a', 'l',  't', 0xF4,
        0x65, 's',  'h', 'i',  'f', 't', 0xF4, 0x64, 'm', 'e',  't', 'a', 0xF4, 0x63, 'k',  'e',  'y', 0x62, 'f', '1'}},
      {E{E::Unknown{}}, {0xA1, 0x61, 't', 0x67, 'u', 'n', 'k', 'n', 'o', 'w', 'n'}},
      {E{E::Text{""}}, {0xA2, 0x61, 't', 0x64, 't', 'e', 'x', 't', 0x64, 't', 'e', 'x', 't', 0x60}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::to_cbor(c.event), c.bytes) << codec::to_json(c.event);
  }
  // The first event of the table again, now wrapped: a map of one entry (0xA1), the key "events"
  // and an array of one (0x81).
  const Bytes worked = {0xA1, 0x66, 'e', 'v', 'e',  'n', 't', 's',  0x81, 0xA3, 0x61, 't', 0x64,
                        'm',  'o',  'v', 'e', 0x62, 'd', 'x', 0x22, 0x62, 'd',  'y',  0x05};
  EXPECT_EQ(codec::to_cbor(InputEventsPayload{{E{E::Move{-3, 5}}}}), worked);
}

TEST(InputEventsPayloadTest, AChordHasFiveToSevenEntriesAndItsCharacterInUtf8) {
  using E = InputEvent;
  // The head is 0xA0 plus the number of entries. The tag and the four modifiers make five, and
  // `key` and `ch` add one each when set.
  const std::vector<std::pair<InputEvent, std::uint8_t>> heads = {
      {E{E::Chord{}}, 0xA5},
      {E{E::Chord{.key = InputKey::tab}}, 0xA6},
      {E{E::Chord{.key = InputKey::tab, .ch = U'a'}}, 0xA7},
  };
  for (const auto& [event, head] : heads) EXPECT_EQ(codec::to_cbor(event).front(), head);
  // "ch" then a text string of 2 bytes for é, of 4 for a character outside the basic plane.
  const auto e_acute = codec::to_cbor(E{E::Chord{.ch = U'\u00E9'}});
  // `ch` is the last entry written, so its bytes can be taken from the end: three for the name,
  // one for the string head and two for the character.
  EXPECT_EQ(Bytes(e_acute.end() - 6, e_acute.end()), (Bytes{0x62, 'c', 'h', 0x62, 0xC3, 0xA9}));
  const auto emoji = codec::to_cbor(E{E::Chord{.ch = U'\U0001F600'}});
  // Eight bytes this time, as the character itself takes four.
  EXPECT_EQ(Bytes(emoji.end() - 8, emoji.end()), (Bytes{0x62, 'c', 'h', 0x64, 0xF0, 0x9F, 0x98, 0x80}));
}

TEST(InputEventsPayloadTest, TheEventsKeyOnceOtherKeysSkippedOneBadEventFailsAll) {
  // "a" sorts before "events", so the reader has to step over a whole nested array before it
  // reaches the key it wants.
  const auto read = codec::from_cbor<InputEventsPayload>(
      nlohmann::json::to_cbor(nlohmann::json::parse(R"({"a": [1], "events": [{"t": "key", "key": "tab"}]})")));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->events, std::vector<InputEvent>{InputEvent{InputEvent::Key{InputKey::tab}}});
  // A byte-string key "events" reads the same.
  const Bytes byte_key = {0xA1, 0x46, 'e', 'v', 'e', 'n', 't', 's', 0x80};
  // The value 0x80 is an empty array: a payload without events is valid, one without the key is
  // not.
  EXPECT_TRUE(codec::from_cbor<InputEventsPayload>(byte_key));

  EXPECT_EQ(codec::from_cbor<InputEventsPayload>(Bytes{0xA0}).error().display(), "missing field `events`");
  const Bytes twice = {0xA2, 0x66, 'e', 'v', 'e', 'n', 't', 's', 0x80, 0x66, 'e', 'v', 'e', 'n', 't', 's', 0x80};
  // Both lists are empty, yet the second key is still refused.
  EXPECT_EQ(codec::from_cbor<InputEventsPayload>(twice).error().display(), "duplicate field `events`");
  const auto bad =
      codec::from_cbor<InputEventsPayload>(payload_of(R"([{"t": "key", "key": "tab"}, {"t": "key", "key": "f13"}])"));
  ASSERT_FALSE(bad);
  // The valid first event is not handed back, and the error is the one of the event that failed.
  EXPECT_TRUE(bad.error().display().starts_with("unknown variant `f13`")) << bad.error().display();
}

TEST(InputEventSanitizeTest, EachVariantIsBoundedOrReducedOrDropped) {
  using E = InputEvent;
  const std::string printable300(300, 'x');
  // No value on the right means the event is dropped. Moves are held to 2000 either way, positions
  // to 10000, scrolls to 50 and text to 256 bytes. A chord without modifiers shrinks to a Key or a
  // Text, and shift alone is enough to keep it a chord. Capitals come back in lower case. A chord
  // with both key and character is dropped, as is a modified space, control or non-ASCII
  // character. The text literal is split after \x7F because the hex escape would otherwise swallow
  // the b.
  const std::vector<std::pair<InputEvent, std::optional<InputEvent>>> cases = {
      {E{E::Move{5000, -5000}}, E{E::Move{2000, -2000}}},
      {E{E::Move{7, -7}}, E{E::Move{7, -7}}},
      {E{E::MoveTo{65535, 0}}, E{E::MoveTo{10000, 0}}},
      {E{E::Scroll{0, -120}}, E{E::Scroll{0, -50}}},
      {E{E::Button{MouseButton::right, true}}, E{E::Button{MouseButton::right, true}}},
      {E{E::Click{MouseButton::left}}, E{E::Click{MouseButton::left}}},
      {E{E::Key{InputKey::f5}}, E{E::Key{InputKey::f5}}},
      {E{E::Text{printable300}}, E{E::Text{std::string(256, 'x')}}},
      {E{E::Text{"\t\n"}}, std::nullopt},
      {E{E::Text{" "}}, E{E::Text{" "}}},
      {E{E::Text{"a\x7F"
                 "b\xC2\x85\r\xC3\xA9"}},
       E{E::Text{"ab\xC3\xA9"}}},
      {E{E::Chord{}}, std::nullopt},
      {E{E::Chord{.ctrl = true, .ch = U'C'}}, E{E::Chord{.ctrl = true, .ch = U'c'}}},
      {E{E::Chord{.shift = true, .ch = U'A'}}, E{E::Chord{.shift = true, .ch = U'a'}}},
      {E{E::Chord{.ch = U'C'}}, E{E::Text{"c"}}},
      {E{E::Chord{.ch = U'~'}}, E{E::Text{"~"}}},
      {E{E::Chord{.key = InputKey::enter}}, E{E::Key{InputKey::enter}}},
      {E{E::Chord{.shift = true, .key = InputKey::tab}}, E{E::Chord{.shift = true, .key = InputKey::tab}}},
      {E{E::Chord{.ctrl = true, .key = InputKey::enter, .ch = U'a'}}, std::nullopt},
      {E{E::Chord{.ctrl = true, .ch = U' '}}, std::nullopt},
      {E{E::Chord{.ctrl = true, .ch = U'\u00E9'}}, std::nullopt},
      {E{E::Chord{.alt = true, .ch = U'\x1B'}}, std::nullopt},
      {E{E::Media{MediaKey::next}}, E{E::Media{MediaKey::next}}},
      {E{E::Media{MediaKey::unknown}}, std::nullopt},
      {E{E::Unknown{}}, std::nullopt},
  };
  for (const auto& [event, expected] : cases) {
    // Compares optionals, so a dropped event equals only an expected nullopt.
    EXPECT_EQ(InputEvent::sanitize(event), expected) << codec::to_json(event);
  }
}

}  // namespace
}  // namespace vhb::feature
