#include "codec/base64.hpp"

#include "codec/base64_field.hpp"

#include <fmt/format.h>

#include <array>

namespace vhb::codec {

namespace {

constexpr std::uint8_t kNotASymbol = 0xFF;
constexpr char kPad = '=';

struct Alphabet {
  std::string_view symbols;  // the 64 symbols in value order
  std::array<std::uint8_t, 256> values{};
};

constexpr Alphabet make_alphabet(std::string_view symbols) {
  Alphabet a{symbols, {}};
  a.values.fill(kNotASymbol);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    a.values[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  return a;
}

constexpr Alphabet kStandard = make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet kUrlSafe = make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

enum class Padding : std::uint8_t { required, refused };

Error invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return Error::text(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}
Error invalid_length(std::size_t symbols) { return Error::text(fmt::format("Invalid input length: {}", symbols)); }
Error invalid_last_symbol(std::uint8_t byte, std::size_t offset) {
  return Error::text(fmt::format("Invalid last symbol {}, offset {}.", byte, offset));
}
Error invalid_padding() { return Error::text("Invalid padding"); }

std::string encode(std::span<const std::uint8_t> in, const Alphabet& a, Padding padding) {
  const std::size_t whole = in.size() / 3, rest = in.size() % 3;
  std::size_t size = whole * 4;
  if (rest != 0) size += padding == Padding::required ? 4 : rest + 1;
  // Sized once: secrets are encoded too, and a growing buffer would leave copies behind.
  std::string out(size, kPad);
  std::size_t o = 0;
  auto put = [&](std::uint32_t v) { out[o++] = a.symbols[v & 0x3F]; };
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    put(v >> 18);
    put(v >> 12);
    put(v >> 6);
    put(v);
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    put(v >> 18);
    put(v >> 12);
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    put(v >> 18);
    put(v >> 12);
    put(v >> 6);
  }
  return out;
}

// Checks the whole text before anything is decoded and gives the number of
// symbols before any padding. Groups are counted from the start: the last
// group is the final one to four characters.
Result<std::size_t> check(std::string_view text, const Alphabet& a, Padding padding) {
  const std::size_t n = text.size();
  if (n == 0) return std::size_t{0};
  const std::size_t last_group = (n - 1) / 4 * 4;
  std::size_t symbols = n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == kPad) {
      // Padding can only fill the third and fourth places of the last group,
      // with nothing but padding after it; any other "=" is a stray byte.
      const bool may_pad = i >= last_group + 2 && text.find_first_not_of(kPad, i) == std::string_view::npos;
      if (!may_pad) return invalid_symbol(c, i);
      symbols = i;
      break;
    }
    if (a.values[c] == kNotASymbol) return invalid_symbol(c, i);
  }
  const std::size_t in_last_group = symbols - last_group;
  // One symbol holds 6 bits, less than a byte: no padding can complete it.
  if (in_last_group == 1) return invalid_length(symbols);
  const bool padding_ok = padding == Padding::required ? n % 4 == 0 : symbols == n;
  if (!padding_ok) return invalid_padding();
  // Two symbols carry one byte and 4 spare bits, three carry two bytes and 2.
  const std::uint8_t spare_bits = in_last_group == 2 ? 0x0F : in_last_group == 3 ? 0x03 : 0x00;
  const auto last = static_cast<std::uint8_t>(text[symbols - 1]);
  if ((a.values[last] & spare_bits) != 0) return invalid_last_symbol(last, symbols - 1);
  return symbols;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text, const Alphabet& a, Padding padding) {
  auto checked = check(text, a, padding);
  if (!checked) return checked.error();
  const std::size_t symbols = *checked;
  // Sized once, and only after the text passed: a refused text leaves no
  // partly decoded secret in a released buffer.
  std::vector<std::uint8_t> out(symbols * 3 / 4);
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | a.values[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, Padding::required); }

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStandard, Padding::required);
}

std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, Padding::refused);
}

Result<std::vector<std::uint8_t>> base64url_decode_nopad(std::string_view text) {
  return decode(text, kUrlSafe, Padding::refused);
}

}  // namespace vhb::codec

namespace vhb::codec {

void PaddedBase64Codec::write(ValueWriter& w, const std::vector<std::uint8_t>& v) { w.text(base64_encode(v)); }

Result<void> PaddedBase64Codec::read(ValueReader& r, std::vector<std::uint8_t>& out) {
  std::string text;
  if (auto res = Codec<std::string>::read(r, text); !res) return res;
  auto bytes = base64_decode(text);
  if (!bytes) return bytes.error();
  out = std::move(*bytes);
  return {};
}

}  // namespace vhb::codec
