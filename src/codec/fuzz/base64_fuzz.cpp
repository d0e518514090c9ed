// Decodes arbitrary bytes as base64 text in both forms and encodes them as
// data. Decoding never crashes; every refusal is one of the four texts;
// decoding an encoding gives the data back; and since the decoders are
// strict, every accepted text is the encoding of what it decoded to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "codec/base64.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void check_refusal(const vhb::codec::Error& e) {
  const std::string_view t = e.display();
  check(starts_with(t, "Invalid symbol ") || starts_with(t, "Invalid input length: ") ||
        starts_with(t, "Invalid last symbol ") || t == "Invalid padding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::codec;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto standard = base64_decode(text);
  if (standard) {
    check(base64_encode(*standard) == text);
  } else {
    check_refusal(standard.error());
  }
  auto url = base64url_decode_nopad(text);
  if (url) {
    check(base64url_encode_nopad(*url) == text);
  } else {
    check_refusal(url.error());
  }
  // Without the four symbols and the padding that tell them apart, and in
  // whole groups, the two forms are the same text.
  if (size % 4 == 0 && text.find_first_of("+/-_=") == std::string_view::npos) {
    check(standard.has_value() == url.has_value());
    if (standard) check(*standard == *url);
  }

  auto back = base64_decode(base64_encode(bytes));
  check(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  auto url_back = base64url_decode_nopad(base64url_encode_nopad(bytes));
  check(url_back && std::equal(url_back->begin(), url_back->end(), bytes.begin(), bytes.end()));
  return 0;
}
