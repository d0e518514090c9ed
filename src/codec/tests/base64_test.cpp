// Base64 in both alphabets: encodings, the strict decoders' refusals, and
// agreement with Python's base64 module on random data.
#include "codec/base64.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "codec/text.hpp"
#include "testing/process.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

namespace vhb::codec::test {
namespace {

// Copies the text's bytes into a vector of its own, so a decoder's result can be compared with it
// directly.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  auto b = as_bytes(s);
  return {b.begin(), b.end()};
}

// A final newline adds no extra entry, while an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Answers therefore stay in step with the requests that caused them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the Python peer once with every request of a test.
std::vector<std::string> ask_python(const std::string& mode, const std::vector<std::string>& requests) {
  std::string input;
  // Hex keeps newlines, NUL and other raw bytes from breaking the one-request-per-line form. The
  // leading "x" keeps an empty request from becoming an empty line: "f" is sent as "x66", the
  // empty text as "x".
  for (const auto& r : requests) input += "x" + testing::to_hex(as_bytes(r)) + "\n";
  const auto result = testing::run_process(
      {testing::kSystemPython, testing::source_file("src/codec/tests/base64_peer.py").string(), mode}, input);
  // EXPECT rather than ASSERT, because GoogleTest's fatal checks return without a value and this
  // function has to return one.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto lines = lines_of(result.out);
  EXPECT_EQ(lines.size(), requests.size()) << result.err;
  // A wrong count has only been reported above, not stopped, so the list is brought to the
  // expected size. Callers index it by request number, and a missing answer then reads as an empty
  // string instead of running past the end.
  lines.resize(requests.size());
  return lines;
}

// RFC 4648 section 10.
struct Vector {
  // One row serves both alphabets, since none of the encodings below contains a symbol on which
  // the two differ.
  std::string_view data;
  std::string_view padded;
  std::string_view unpadded;
};
// Worked for "f": the byte 0x66 is 01100110. The first six bits 011001 are 25, "Z"; the remaining
// 10 is filled up with zeros to 100000, which is 32, "g". Two "=" then complete the group of four.
constexpr Vector kRfcVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, EncodesTheRfcVectors) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(base64_encode(as_bytes(v.data)), v.padded) << v.data;
    EXPECT_EQ(base64url_encode_nopad(as_bytes(v.data)), v.unpadded) << v.data;
    auto padded = base64_decode(v.padded);
    // ASSERT ends the test here, because the next line dereferences the result and needs it to
    // hold a value.
    ASSERT_TRUE(padded) << v.padded << ": " << padded.error().display();
    EXPECT_EQ(*padded, bytes_of(v.data));
    auto unpadded = base64url_decode_nopad(v.unpadded);
    ASSERT_TRUE(unpadded) << v.unpadded << ": " << unpadded.error().display();
    EXPECT_EQ(*unpadded, bytes_of(v.data));
  }
}

TEST(Base64, TheAlphabetsDifferOnlyInTheLastTwoSymbols) {
  // The first three bytes split into 62, 63, 62, 63, the two values whose symbols differ between
  // the alphabets. The last three, 00 10 83, split into 0, 1, 2, 3, which are "ABCD" in both.
  const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
  EXPECT_EQ(base64_encode(high), "+/+/ABCD");
  EXPECT_EQ(base64url_encode_nopad(high), "-_-_ABCD");
  // A 32-byte key is 43 characters without padding, 44 with it.
  const std::vector<std::uint8_t> key(32, 0xA5);
  // Thirty bytes fill ten groups, 40 symbols; the two bytes left over need three more symbols,
  // making 43. The padded form adds one "=" to close the eleventh group.
  EXPECT_EQ(base64url_encode_nopad(key).size(), 43u);
  EXPECT_EQ(base64_encode(key).size(), 44u);
}

enum class Decoder { standard, url_nopad };

struct DecodeCase {
  Decoder decoder;
  // Owned rather than a view: the case with a NUL byte is built from a temporary string, and a
  // view of it would dangle once the table is initialized.
  std::string text;
  // One field covers both outcomes, as a refusal starts with "Invalid" and cannot be mistaken for
  // hex digits.
  std::string result;  // the bytes in hex, or the refusal
  std::string_view why;
};

// Groups of four characters are counted from the start; the last group is
// the final one to four characters. The first fault in reading order wins:
// a byte that is not a symbol and a "=" that cannot be padding are reported
// where they stand. Only a text made of symbols and proper padding goes on
// to the length check, then the padding check, then the last symbol's
// leftover bits.
const std::vector<DecodeCase> kDecodeCases = {
    // -- url-safe, no padding
    {Decoder::url_nopad, "", "", "the empty text is the empty string"},
    {Decoder::url_nopad, "-_-_", "fbffbf", "'-' and '_' are values 62 and 63"},
    {Decoder::url_nopad, "Zm+v", "Invalid symbol 43, offset 2.", "'+' belongs to the standard alphabet only"},
    {Decoder::url_nopad, "Zm/v", "Invalid symbol 47, offset 2.", "'/' belongs to the standard alphabet only"},
    {Decoder::url_nopad, "Zg==", "Invalid padding", "padding that completes the last group"},
    {Decoder::url_nopad, "Zm8=", "Invalid padding", "one '=' completing a group of three"},
    {Decoder::url_nopad, "Zg=", "Invalid padding", "padding in a proper place, even if it does not complete the group"},
    {Decoder::url_nopad, "Zm9vYg==", "Invalid padding", "padding after whole groups too"},
    {Decoder::url_nopad, "Zh==", "Invalid padding", "padding is judged before the last symbol's bits"},
    {Decoder::url_nopad, "=", "Invalid symbol 61, offset 0.", "'=' cannot open a group"},
    {Decoder::url_nopad, "Z=", "Invalid symbol 61, offset 1.", "'=' cannot be second: one symbol is no byte"},
    {Decoder::url_nopad, "Zm9v=", "Invalid symbol 61, offset 4.", "'=' opening the last group"},
    {Decoder::url_nopad, "Zg=A", "Invalid symbol 61, offset 2.", "a symbol after padding makes the '=' stray"},
    {Decoder::url_nopad, "Zg==Zg", "Invalid symbol 61, offset 2.", "padding is only at the end of the text"},
    {Decoder::url_nopad, "Z", "Invalid input length: 1", "one symbol: 6 bits, no byte"},
    {Decoder::url_nopad, "Zm9vY", "Invalid input length: 5", "the count is the number of symbols, 1 mod 4"},
    {Decoder::url_nopad, "Zm9vYmFyY", "Invalid input length: 9", "the same after two groups"},
    {Decoder::url_nopad, "Zm9v!", "Invalid symbol 33, offset 4.", "a bad byte is reported before the length"},
    {Decoder::url_nopad, "A!CD@", "Invalid symbol 33, offset 1.", "the first fault in reading order"},
    {Decoder::url_nopad, "Zm+v/", "Invalid symbol 43, offset 2.", "the first of two bad bytes"},
    {Decoder::url_nopad, "Zh", "Invalid last symbol 104, offset 1.", "'h' is 33: low 4 bits 0001 are left over"},
    {Decoder::url_nopad, "Zm9", "Invalid last symbol 57, offset 2.", "'9' is 61: low 2 bits 01 are left over"},
    {Decoder::url_nopad, "Zm9vYh", "Invalid last symbol 104, offset 5.", "the offset counts from the text's start"},
    {Decoder::url_nopad, "Zg", "66", "'g' is 32: no bits left over"},
    {Decoder::url_nopad, "Zm8", "666f", "'8' is 60: no bits left over"},
    {Decoder::url_nopad, "Z+", "Invalid symbol 43, offset 1.", "a bad byte before the leftover bits"},
    {Decoder::url_nopad, "Zm9v\n", "Invalid symbol 10, offset 4.", "white space is no symbol: a line break"},
    {Decoder::url_nopad, " Zm9v", "Invalid symbol 32, offset 0.", "a leading space"},
    {Decoder::url_nopad, "Zm 9v", "Invalid symbol 32, offset 2.", "a space inside"},
    {Decoder::url_nopad, "Zm9v\xC3\xA9", "Invalid symbol 195, offset 4.", "the first byte of a UTF-8 'e acute'"},
    {Decoder::url_nopad, std::string("Zm\0v", 4), "Invalid symbol 0, offset 2.", "a NUL byte"},
    // -- standard, padding required
    {Decoder::standard, "", "", "the empty text is the empty string"},
    {Decoder::standard, "+/+/", "fbffbf", "'+' and '/' are values 62 and 63"},
    {Decoder::standard, "Zm-v", "Invalid symbol 45, offset 2.", "'-' belongs to the url-safe alphabet only"},
    {Decoder::standard, "Zm_v", "Invalid symbol 95, offset 2.", "'_' belongs to the url-safe alphabet only"},
    {Decoder::standard, "Zg", "Invalid padding", "the padding is missing"},
    {Decoder::standard, "Zm8", "Invalid padding", "the padding is missing"},
    {Decoder::standard, "Zg=", "Invalid padding", "the padding is short"},
    {Decoder::standard, "Zh", "Invalid padding", "missing padding is judged before the last symbol's bits"},
    {Decoder::standard, "Zg===", "Invalid symbol 61, offset 2.", "one '=' too many: the group it pads is not the last"},
    {Decoder::standard, "Zm8==", "Invalid symbol 61, offset 3.", "the same with one symbol more"},
    {Decoder::standard, "Zg==Zg==", "Invalid symbol 61, offset 2.", "padding is only at the end of the text"},
    {Decoder::standard, "Z===", "Invalid symbol 61, offset 1.", "'=' cannot be second"},
    {Decoder::standard, "====", "Invalid symbol 61, offset 0.", "'=' cannot be first"},
    {Decoder::standard, "Zm9v=", "Invalid symbol 61, offset 4.", "'=' opening the last group"},
    {Decoder::standard, "Zm9vY===", "Invalid symbol 61, offset 5.", "three '=' would need a group of one symbol"},
    {Decoder::standard, "Zg=A", "Invalid symbol 61, offset 2.", "a symbol after padding"},
    {Decoder::standard, "Zm9vY", "Invalid input length: 5", "one symbol in the last group"},
    {Decoder::standard, "Zh==", "Invalid last symbol 104, offset 1.", "leftover bits before the padding"},
    {Decoder::standard, "Zm9=", "Invalid last symbol 57, offset 2.", "leftover bits before one '='"},
    {Decoder::standard, "Zm9v\r\n", "Invalid symbol 13, offset 4.", "no line breaks"},
};

TEST(Base64, DecodersRefuseEveryNonCanonicalText) {
  for (const auto& c : kDecodeCases) {
    // Both decoders return the same result type, so a single comparison serves the whole table.
    const auto r = c.decoder == Decoder::standard ? base64_decode(c.text) : base64url_decode_nopad(c.text);
    // Comparing the full message pins the kind of fault, the byte and its offset, not just the
    // refusal. For the standard text "Zg=" the "=" stands in a proper place and two symbols are a
    // possible length, so the result is "Invalid padding" and not a symbol error.
    const std::string got = r ? testing::to_hex(*r) : r.error().display();
    EXPECT_EQ(got, c.result) << (c.decoder == Decoder::standard ? "standard " : "url-safe ") << debug_quoted(c.text)
                             << ": " << c.why;
  }
}

// The generator is taken by reference, so successive calls continue one sequence instead of
// repeating the same bytes.
std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  // Drawn as int and narrowed afterwards, because the standard does not allow
  // uniform_int_distribution over an 8-bit type.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
  return b;
}

// Consecutive lengths pass through the three possible endings in turn: no leftover byte, one, and
// two. With three samples per length that makes 303 requests, the empty one included.
TEST(Base64, AgreesWithPythonOnRandomDataOfEveryLengthUpTo100) {
  std::mt19937 rng(4648);
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<std::string> requests;
  for (std::size_t n = 0; n <= 100; ++n) {
    for (int k = 0; k < 3; ++k) {
      data.push_back(random_bytes(rng, n));
      // The two lists grow together, so index i names the same sample in the data, the requests
      // and the answers.
      requests.push_back(std::string(as_text(data.back())));
    }
  }
  const auto answers = ask_python("encode", requests);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& d = data[i];
    // An answer holds the padded and the unpadded encoding with one space between them, and no
    // symbol of either alphabet is a space. For the empty input the line is a single space, with
    // both halves empty.
    const auto space = answers[i].find(' ');
    ASSERT_NE(space, std::string::npos) << answers[i];
    const std::string py_padded = answers[i].substr(0, space), py_unpadded = answers[i].substr(space + 1);
    EXPECT_EQ(base64_encode(d), py_padded) << "length " << d.size();
    EXPECT_EQ(base64url_encode_nopad(d), py_unpadded) << "length " << d.size();
    // Decoding Python's text rather than our own keeps a fault shared by our encoder and decoder
    // from cancelling out.
    auto padded = base64_decode(py_padded);
    ASSERT_TRUE(padded) << py_padded << ": " << padded.error().display();
    EXPECT_EQ(*padded, d);
    auto unpadded = base64url_decode_nopad(py_unpadded);
    ASSERT_TRUE(unpadded) << py_unpadded << ": " << unpadded.error().display();
    EXPECT_EQ(*unpadded, d);
  }
}

// Random short texts over a few symbols, "=" and bytes outside the alphabets:
// whatever we accept, Python's strict decoder accepts with the same bytes, and
// whatever it refuses, we refuse. (It is more lenient than ours: it lets extra
// "=" and leftover bits pass.)
void check_against_python_strict(Decoder decoder, std::string_view pool, std::string_view mode) {
  std::mt19937 rng(decoder == Decoder::standard ? 1 : 2);
  // Both bounds are inclusive, hence the minus one; an empty pool would make it wrap around.
  // Lengths up to 13 reach one symbol beyond three whole groups.
  std::uniform_int_distribution<std::size_t> length(0, 13), pick(0, pool.size() - 1);
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    // The spaces are placeholders, and the loop below overwrites them all.
    std::string t(length(rng), ' ');
    for (auto& c : t) c = pool[pick(rng)];
    texts.push_back(t);
  }
  const auto answers = ask_python(std::string(mode), texts);
  int accepted = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto r = decoder == Decoder::standard ? base64_decode(texts[i]) : base64url_decode_nopad(texts[i]);
    if (r) {
      ++accepted;
      // An accepted empty text has no hex digits, so the expected answer is then "ok " with its
      // trailing space.
      EXPECT_EQ(answers[i], "ok " + testing::to_hex(*r)) << debug_quoted(texts[i]);
    }
    // The opposite direction. A text that Python accepts and our decoder refuses passes both
    // checks, which leaves room for the stricter rules here.
    if (answers[i] == "refused") {
      EXPECT_FALSE(r) << debug_quoted(texts[i]);
    }
  }
  EXPECT_GT(accepted, 100) << "the pool should give many valid texts";
}

TEST(Base64, StandardDecoderIsNoMoreLenientThanPythonStrictMode) {
  // "A", "Q", "g" and "w" have the values 0, 16, 32 and 48, whose low four bits are zero, so they
  // can end a short group without leftover bits. "z" is 51 and cannot. "-" and "_" belong to the
  // other alphabet and have to be refused.
  check_against_python_strict(Decoder::standard, "AAQgw+/=-_ z", "decode");
}

TEST(Base64, UrlSafeDecoderIsNoMoreLenientThanPythonStrictMode) {
  // The same characters in another order; here "+" and "/" are the foreign ones.
  check_against_python_strict(Decoder::url_nopad, "AAQgw-_=+/ z", "urldecode");
}

TEST(Base64, EveryAcceptedTextIsTheEncodingOfItsBytes) {
  // Strictness makes the encoding unique: decoding then encoding gives the text back.
  std::mt19937 rng(7);
  // "9" is 61, which leaves bits over at the end of a short group. A decoder that ignored them
  // would read the url-safe text "A9" as the byte 0x03, which encodes as "Aw", and the comparison
  // below would show it.
  const std::string_view pool = "AQgw9-_+/=";
  std::uniform_int_distribution<std::size_t> length(0, 9), pick(0, pool.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string t(length(rng), ' ');
    for (auto& c : t) c = pool[pick(rng)];
    // A refused text proves nothing here and is passed over; each text is tried with both
    // decoders.
    if (auto r = base64_decode(t)) {
      EXPECT_EQ(base64_encode(*r), t);
    }
    if (auto r = base64url_decode_nopad(t)) {
      EXPECT_EQ(base64url_encode_nopad(*r), t);
    }
  }
}

}  // namespace
}  // namespace vhb::codec::test
