#include "url/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "url/percent_encoding.hpp"

namespace vhb::url {
namespace {

using HostResult = boost::system::result<std::string, std::string>;

HostResult host_value(std::string host) { return HostResult(boost::system::in_place_value, std::move(host)); }

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv6 ----

using Ipv6Address = std::array<std::uint16_t, 8>;

// The code point at `i`, -1 past the end.
int char_at(std::string_view in, std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; }

// The IPv4 address that ends an IPv6 address, from `p` to the end, written
// into the two pieces from `piece` on (which it leaves past them); false
// when it is no IPv4 address or there is no room for it.
bool parse_embedded_ipv4(std::string_view in, std::size_t p, Ipv6Address& address, std::size_t& piece) {
  const auto at = [&](std::size_t i) { return char_at(in, i); };
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (at(p) != -1) {
    int ipv4_piece = -1;
    if (numbers_seen > 0) {
      if (at(p) == '.' && numbers_seen < 4) {
        ++p;
      } else {
        return false;
      }
    }
    if (at(p) < '0' || at(p) > '9') return false;
    while (at(p) >= '0' && at(p) <= '9') {
      const int number = at(p) - '0';
      if (ipv4_piece == -1) {
        ipv4_piece = number;
      } else if (ipv4_piece == 0) {
        return false;
      } else {
        ipv4_piece = ipv4_piece * 10 + number;
      }
      if (ipv4_piece > 255) return false;
      ++p;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

// Moves the pieces read after the "::" (those from `compress` up to
// `piece`) to the end of the address, the zeros it stands for before them.
void expand_compressed(Ipv6Address& address, std::size_t piece, std::size_t compress) {
  std::size_t swaps = piece - compress;
  piece = 7;
  while (piece != 0 && swaps > 0) {
    std::swap(address[piece], address[compress + swaps - 1]);
    --piece;
    --swaps;
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view in) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return char_at(in, i); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      if (!parse_embedded_ipv4(in, p - length, address, piece)) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    expand_compressed(address, piece, *compress);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4 ----

// One part of an IPv4 host in decimal, octal ("0" prefix) or hex ("0x"); values
// are capped just above 2^32, which every caller refuses alike.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = in.find('.');
    parts.push_back(in.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    in.remove_prefix(dot + 1);
  }
}

bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return HostResult(boost::system::in_place_error, kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return HostResult(boost::system::in_place_error, kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return HostResult(boost::system::in_place_error, kInvalidIpv4);
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return HostResult(boost::system::in_place_error, kInvalidIpv4);
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return host_value(std::move(out));
}

// ---- domains ----

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
      &status);
  if (idna == nullptr) return std::nullopt;
  // Hyphen placement and DNS lengths are not the URL's concern.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

HostResult parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return HostResult(boost::system::in_place_error, kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return HostResult(boost::system::in_place_error, kInvalidIpv6);
    return host_value(serialise_ipv6(*address));
  }
  if (opaque) {
    for (char c : input) {
      if (forbidden_host_char(static_cast<unsigned char>(c))) {
        return HostResult(boost::system::in_place_error, kInvalidDomainCharacter);
      }
    }
    return host_value(percent_encode(input, EncodeSet::c0_control));
  }
  const auto domain = percent_decode(input);
  const auto ascii = domain_to_ascii(domain);
  if (!ascii) return HostResult(boost::system::in_place_error, kInvalidIdn);
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) {
      return HostResult(boost::system::in_place_error, kInvalidDomainCharacter);
    }
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return host_value(*ascii);
}

}  // namespace vhb::url
