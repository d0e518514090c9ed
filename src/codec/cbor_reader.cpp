/*
 * Reads CBOR as a stream of items pulled one at a time from a borrowed span, which must outlive
 * the reader. next() returns a scalar or string whole, but for an array or map only its head, and
 * pushes a frame that tracks the entries still due. The caller then asks has_next() before each
 * entry until it answers false, which also closes the frame. skip() passes over one value without
 * decoding it, and mark() with reset() allows a second reading from an earlier place. All of them
 * share pos_ and frames_, so the two must stay in step.
 */
#include "codec/cbor_reader.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "codec/text.hpp"

namespace vhb::codec {

namespace {
// This byte has major type 7 and info 31, so it cannot be confused with the head of a string chunk
// or any other item.
constexpr std::uint8_t kBreak = 0xFF;

// Splits the 16 bits into a sign, 5 exponent bits and 10 fraction bits. For 0x3C00 the exponent is
// 15 and the fraction 0, which gives 1024 * 2^-10 = 1.
double half_to_double(std::uint16_t h) {
  const int exp = (h >> 10) & 0x1F;
  const int mant = h & 0x3FF;
  double v;
  if (exp == 0) {
    // Exponent 0 has no implied leading bit, so the fraction counts in steps of 2^-24; this covers
    // zero as well.
    v = std::ldexp(mant, -24);
  } else if (exp != 31) {
    v = std::ldexp(mant + 1024, exp - 25);
  } else {
    v = mant == 0 ? INFINITY : NAN;
  }
  return (h & 0x8000) ? -v : v;
}
}  // namespace

CborReader::CborReader(std::span<const std::uint8_t> input, CborLimits limits) : in_(input), limits_(limits) {}

// Reports the current pos_, so a caller that has already consumed the offending byte may step back
// before calling it.
Error CborReader::syntax() const { return Error::text(fmt::format("syntax error at offset {}", pos_)); }
Error CborReader::eof() const { return Error::text("unexpected end of input"); }

Result<std::uint8_t> CborReader::byte() {
  if (pos_ >= in_.size()) return eof();
  return in_[pos_++];
}

// Decodes the number that goes with a head byte: info below 24 is the number itself, and 24 to 27
// announce 1, 2, 4 or 8 big-endian bytes. Info 25 followed by 01 F4 gives 500. Info 31 is refused
// here, so callers that allow indefinite lengths must test for it first.
Result<std::uint64_t> CborReader::argument(std::uint8_t info) {
  if (info < 24) return std::uint64_t{info};
  std::size_t n;
  switch (info) {
    case 24: n = 1; break;
    case 25: n = 2; break;
    case 26: n = 4; break;
    case 27: n = 8; break;
    default: return syntax();
  }
  // pos_ does not pass the end of the input, so this subtraction cannot wrap.
  if (in_.size() - pos_ < n) return eof();
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | in_[pos_++];
  return v;
}

Result<void> CborReader::read_string(std::uint8_t major, std::uint8_t info, Item& item) {
  item.kind = major == 2 ? ItemKind::bytes : ItemKind::text;
  if (info != 31) {
    auto len = argument(info);
    if (!len) return len.error();
    // Compared at full 64-bit width before the cast to size_t, so a huge length is refused rather
    // than shortened.
    if (in_.size() - pos_ < *len) return eof();
    item.str = as_text(in_.subspan(pos_, static_cast<std::size_t>(*len)));
    item.definite = true;
    pos_ += static_cast<std::size_t>(*len);
    if (major == 3 && !is_valid_utf8(item.str)) {
      // Steps back so that the error names the start of the text.
      pos_ -= item.str.size();
      return syntax();
    }
    return {};
  }
  // Indefinite: definite chunks of the same major type until the break.
  scratch_.clear();
  for (;;) {
    auto b = byte();
    if (!b) return b.error();
    if (*b == kBreak) break;
    // A chunk must be of the string's own type and have a definite length; the step back makes the
    // error point at its head.
    if ((*b >> 5) != major || (*b & 0x1F) == 31) {
      --pos_;
      return syntax();
    }
    auto len = argument(*b & 0x1F);
    if (!len) return len.error();
    if (in_.size() - pos_ < *len) return eof();
    auto chunk = as_text(in_.subspan(pos_, static_cast<std::size_t>(*len)));
    // Each chunk is checked by itself, so a character split across two chunks is refused.
    if (major == 3 && !is_valid_utf8(chunk)) return syntax();
    scratch_.append(chunk);
    pos_ += static_cast<std::size_t>(*len);
  }
  item.str = scratch_;
  item.definite = false;
  return {};
}

// Expects the tag to be consumed and the next byte to be a byte string head, which next() has
// checked; the major type is not tested again here.
Result<Item> CborReader::bignum(bool negative) {
  // The byte string that follows holds the big-endian magnitude.
  auto b = byte();
  if (!b) return b.error();
  Item bytes;
  if (auto r = read_string(2, *b & 0x1F, bytes); !r) return r.error();
  // Leading zeros are dropped so that only significant bytes count towards the limits: nine bytes
  // beginning with 00 still fit in 64 bits.
  std::string_view mag = bytes.str;
  while (!mag.empty() && mag.front() == '\0') mag.remove_prefix(1);
  if (mag.size() > 16) return Error::text("bigint too large");
  if (mag.size() > 8) return Error::text("integer too large");
  Item item;
  item.kind = negative ? ItemKind::negative_int : ItemKind::unsigned_int;
  // For a negative number this holds n where the value is -1 - n, the same form next() gives for
  // major type 1, so 0 stands for -1.
  for (char c : mag) item.uint = (item.uint << 8) | static_cast<std::uint8_t>(c);
  return item;
}

Result<Item> CborReader::container(bool is_map, std::uint8_t info) {
  Item item;
  item.kind = is_map ? ItemKind::map : ItemKind::array;
  // Tested before the frame is pushed, and counts the container about to open.
  if (frames_.size() + 1 > limits_.max_depth) return Error::text("recursion limit exceeded");
  if (info == 31) {
    item.definite = false;
    frames_.push_back({false, 0});
    return item;
  }
  auto n = argument(info);
  if (!n) return n.error();
  // Each entry takes at least one byte: a count beyond the input is malformed.
  if (*n > in_.size() - pos_) return eof();
  item.size = *n;
  // A map's keys and values are counted separately, so a map of 3 entries expects 6 items. The
  // check against the remaining input keeps the doubling from overflowing.
  frames_.push_back({true, is_map ? *n * 2 : *n});
  return item;
}

Result<Item> CborReader::next() {
  // Takes the slot in the enclosing container before the item is read. It has to come first: a
  // nested container pushes its own frame, and the whole of it counts as one entry of its parent.
  if (!frames_.empty()) {
    auto& top = frames_.back();
    if (top.definite) {
      if (top.remaining == 0) return syntax();
      --top.remaining;
    }
  }
  for (;;) {
    auto b = byte();
    if (!b) return b.error();
    const std::uint8_t major = *b >> 5, info = *b & 0x1F;
    Item item;
    switch (major) {
      case 0:
      case 1: {
        auto v = argument(info);
        if (!v) return v.error();
        item.kind = major == 0 ? ItemKind::unsigned_int : ItemKind::negative_int;
        item.uint = *v;
        return item;
      }
      case 2:
      case 3:
        if (auto r = read_string(major, info, item); !r) return r.error();
        return item;
      case 4:
      case 5: return container(major == 5, info);
      case 6: {
        auto tag = argument(info);
        if (!tag) return tag.error();
        // Only a byte string after tag 2 or 3 makes a bignum; with anything else the tag is
        // dropped and the loop reads the item behind it.
        if ((*tag == 2 || *tag == 3) && pos_ < in_.size() && (in_[pos_] >> 5) == 2) return bignum(*tag == 3);
        continue;  // other tags are skipped
      }
      default: {
        switch (info) {
          case 20:
          case 21:
            item.kind = ItemKind::boolean;
            item.boolean = info == 21;
            return item;
          case 22: item.kind = ItemKind::null; return item;
          case 23: item.kind = ItemKind::undefined; return item;
          case 24: {
            auto v = byte();
            if (!v) return v.error();
            item.kind = ItemKind::unsigned_int;  // a simple value: no record reads one
            item.uint = *v;
            return Error::text(fmt::format("invalid type: simple value `{}`", *v));
          }
          case 25:
          case 26:
          case 27: {
            auto v = argument(info);
            if (!v) return v.error();
            item.kind = ItemKind::floating;
            if (info == 25) item.real = half_to_double(static_cast<std::uint16_t>(*v));
            if (info == 26) item.real = std::bit_cast<float>(static_cast<std::uint32_t>(*v));
            if (info == 27) item.real = std::bit_cast<double>(*v);
            return item;
          }
          default:
            if (info < 20) return Error::text(fmt::format("invalid type: simple value `{}`", info));
            // What remains is info 28 to 31. A break lands here too, because has_next() is what
            // consumes the one that ends a container.
            --pos_;
            return syntax();
        }
      }
    }
  }
}

// Answering false also pops the frame, so a further call would speak of the parent container. At
// the top level, with no frame open, the answer is false even if input remains.
Result<bool> CborReader::has_next() {
  if (frames_.empty()) return false;
  auto& top = frames_.back();
  if (top.definite) {
    if (top.remaining > 0) return true;
    frames_.pop_back();
    return false;
  }
  if (pos_ >= in_.size()) return eof();
  if (in_[pos_] == kBreak) {
    ++pos_;
    frames_.pop_back();
    return false;
  }
  return true;
}

// Walks over the chunks of an indefinite string, up to its break.
Result<void> CborReader::skip_chunks(std::uint8_t major) {
  for (;;) {
    auto b = byte();
    if (!b) return b.error();
    if (*b == kBreak) return {};
    // The same chunk rule as in read_string(), but the text is not checked for valid UTF-8.
    if ((*b >> 5) != major || (*b & 0x1F) == 31) return syntax();
    auto len = argument(*b & 0x1F);
    if (!len) return len.error();
    if (in_.size() - pos_ < *len) return eof();
    pos_ += static_cast<std::size_t>(*len);
  }
}

// Walks over one item by its structure alone, so that a value no record
// could read (a simple value, a bignum of any size) is still skipped.
Result<void> CborReader::skip() {
  // The skipped value uses up one slot of its container, just as in next().
  if (!frames_.empty() && frames_.back().definite) {
    if (frames_.back().remaining == 0) return syntax();
    --frames_.back().remaining;
  }
  // Open containers inside the skipped value are kept here rather than in frames_, so the reader's
  // own frames stay as they were. The loop does not recurse, so deep nesting costs no call stack.
  std::vector<Frame> stack;
  for (;;) {
    if (!stack.empty()) {
      auto& top = stack.back();
      if (top.definite) {
        if (top.remaining == 0) {
          // A finished container was already counted in its parent when it was opened, so the loop
          // only returns to the parent, or ends if this was the outermost one.
          stack.pop_back();
          if (stack.empty()) return {};
          continue;
        }
        --top.remaining;
      } else {
        if (pos_ >= in_.size()) return eof();
        if (in_[pos_] == kBreak) {
          ++pos_;
          stack.pop_back();
          if (stack.empty()) return {};
          continue;
        }
      }
    }
    // One item: tags first, then its head and content.
    std::uint8_t major, info;
    // Dropping tags here makes a bignum an ordinary byte string of whatever length.
    for (;;) {
      auto b = byte();
      if (!b) return b.error();
      major = *b >> 5;
      info = *b & 0x1F;
      if (major != 6) break;
      if (auto t = argument(info); !t) return t.error();
    }
    switch (major) {
      case 0:
      case 1:
        if (auto v = argument(info); !v) return v.error();
        break;
      case 2:
      case 3:
        if (info == 31) {
          if (auto skipped = skip_chunks(major); !skipped) return skipped.error();
        } else {
          auto len = argument(info);
          if (!len) return len.error();
          if (in_.size() - pos_ < *len) return eof();
          pos_ += static_cast<std::size_t>(*len);
        }
        break;
      case 4:
      case 5: {
        // Adds both stacks, so skipping obeys the same depth limit as reading: with 2 frames open
        // and 1 container on the local stack, the next one is at depth 4.
        if (frames_.size() + stack.size() + 1 > limits_.max_depth) return Error::text("recursion limit exceeded");
        if (info == 31) {
          stack.push_back({false, 0});
        } else {
          auto n = argument(info);
          if (!n) return n.error();
          if (*n > in_.size() - pos_) return eof();
          stack.push_back({true, major == 5 ? *n * 2 : *n});
        }
        continue;
      }
      default:
        if (info == 24) {
          if (auto v = byte(); !v) return v.error();
        } else if (info >= 25 && info <= 27) {
          if (auto v = argument(info); !v) return v.error();
        } else if (info >= 28) {
          --pos_;
          return syntax();  // reserved, or a break where no item may end
        }
        break;
    }
    // With no container open, the item just passed was the whole value. For 82 01 02 the stack
    // holds the array, so the loop goes on until its count of 2 reaches 0.
    if (stack.empty()) return {};
  }
}

// Saves the position, the depth and the innermost frame only. Counts of outer frames are not kept,
// so a reset is valid only if no further entry of an outer container has been read since.
Mark CborReader::mark() const {
  if (frames_.empty()) return {pos_, 0, 0, 0};
  return {pos_, frames_.size(), static_cast<std::size_t>(frames_.back().remaining), frames_.back().definite ? 1u : 0u};
}

void CborReader::reset(const Mark& m) {
  pos_ = m.a;
  // Drops frames opened since the mark. If the marked container itself has been closed, this adds
  // a blank frame in its place, which is why both of its fields are restored below.
  frames_.resize(m.b);
  if (!frames_.empty()) {
    frames_.back().remaining = m.c;
    frames_.back().definite = m.d != 0;
  }
}

Error CborReader::wrong_type(const Item& item, Expect what, std::string_view detail) const {
  std::string_view expected;
  switch (what) {
    case Expect::boolean: expected = "bool"; break;
    // Only integers use detail, which names the expected type; the other cases have fixed words.
    case Expect::integer: expected = detail; break;
    case Expect::floating: expected = "float"; break;
    case Expect::string: expected = "string"; break;
    case Expect::bytes: expected = "byte buffer"; break;
    case Expect::sequence: expected = "array"; break;
    case Expect::map:
    case Expect::record: expected = "map"; break;
    case Expect::enumeration: expected = "enum"; break;
    case Expect::unit: expected = "unit"; break;
    case Expect::key: expected = "str or bytes"; break;
    case Expect::character: expected = "char"; break;
    case Expect::path: expected = "path string"; break;
  }
  return invalid_type(describe(item), expected);
}

Error CborReader::negative_for_unsigned(const Item&, std::string_view) const {
  return Error::text("unexpected negative integer");
}

}  // namespace vhb::codec
