/*
 * Converts device ids between their 16 bytes and their text, five bits to a symbol, most
 * significant bit first. Encoding and parsing both push bits through a small buffer and share one
 * alphabet, so a symbol's place in it is its value. The codec functions build on this pair: `read`
 * checks the item's kind and leaves the rest to `read_key`, so values and map keys obey the same
 * rules.
 */
#include "identity/device_id.hpp"

#include <cstring>

#include "codec/text.hpp"

namespace vhb::identity {

namespace {

// The order is part of the format: moving a symbol would change the text of existing ids.
constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTVWXYZ0123456789";
constexpr std::size_t kSymbols = 26;

// The value of an upper-case symbol, or -1.
constexpr int symbol_value(char32_t c) {
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    if (static_cast<char32_t>(kAlphabet[i]) == c) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::string encode_device_id(const DeviceId& id) {
  std::string out;
  out.reserve(kDeviceIdTextSize);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t symbols = 0;
  // Callers may pass older bits above the low five; the mask drops them. The dash is written
  // before symbols 6, 11, 16, 21 and 26, so none trails: 26 symbols and 5 dashes make 31
  // characters.
  auto emit = [&](std::uint32_t value) {
    if (symbols > 0 && symbols % 5 == 0) out += '-';
    out += kAlphabet[value & 0x1F];
    ++symbols;
  };
  for (const std::uint8_t byte : id.bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    // At most 4 bits wait from before, so a byte brings at most 12 and gives one or two symbols. A
    // first byte of 0xFF gives 0xFF >> 3 = 31, the symbol "9", and leaves 3 bits.
    while (bits >= 5) {
      bits -= 5;
      emit(buffer >> bits);
    }
  }
  // 128 = 25 * 5 + 3: the last symbol holds 3 bits and two zero bits.
  if (bits > 0) emit(buffer << (5 - bits));
  return out;
}

boost::system::result<DeviceId, IdentityError> parse_device_id(std::string_view text) {
  DeviceId id;
  std::size_t symbols = 0, emitted = 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Read by shape: a stray byte is one character, shown as U+FFFD.
    const codec::Utf8Char read = codec::utf8_char_by_shape(text, i);
    i += read.size;
    char32_t c = read.cp;
    if (c == '-') continue;
    // Checked after dashes are skipped but before the alphabet, so a dash after symbol 26 is fine
    // while any other character there is "too long".
    if (symbols == kSymbols) return IdentityError::corrupt("device id too long");
    // Folded before the lookup, so an error shows the upper-case form: "l" is reported as "L".
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    const int value = symbol_value(c);
    if (value < 0) {
      std::string message = "bad device id char ";
      codec::append_utf8(message, c);
      return IdentityError::corrupt(std::move(message));
    }
    ++symbols;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      id.bytes[emitted++] = static_cast<std::uint8_t>(buffer >> bits);
      // Keeps only the bits not yet stored, which the final check relies on.
      buffer &= (1u << bits) - 1;
    }
  }
  // 26 symbols carry 130 bits, two more than the id, and those two must be zero. So a last symbol
  // "E" (4, binary 00100) passes and "B" (1) fails, and no two symbol sequences give the same id.
  if (symbols < kSymbols || buffer != 0) return IdentityError::corrupt("device id must encode exactly 16 bytes");
  return id;
}

}  // namespace vhb::identity

namespace vhb::codec {

void Codec<identity::DeviceId>::write(ValueWriter& w, const identity::DeviceId& id) {
  w.text(identity::encode_device_id(id));
}

Result<void> Codec<identity::DeviceId>::read(ValueReader& r, identity::DeviceId& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::text) return r.wrong_type(*item, Expect::string);
  return read_key(item->str, out);
}

void Codec<identity::DeviceId>::write_key(ValueWriter& w, const identity::DeviceId& id) {
  w.key(identity::encode_device_id(id));
}

// `out` is written only after a successful parse.
Result<void> Codec<identity::DeviceId>::read_key(std::string_view key, identity::DeviceId& out) {
  auto id = identity::parse_device_id(key);
  if (!id) return Error::text(id.error().display());
  out = *id;
  return {};
}

}  // namespace vhb::codec

// Equal ids share their first bytes, so they hash alike. The number depends on the machine's byte
// order and word size.
std::size_t std::hash<vhb::identity::DeviceId>::operator()(const vhb::identity::DeviceId& id) const noexcept {
  // The id is already a hash output: its first bytes are as good as any mix.
  std::size_t h;
  std::memcpy(&h, id.bytes.data(), sizeof h);
  return h;
}
