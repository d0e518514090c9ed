#include "url/percent_encoding.hpp"

namespace vhb::url {

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (set == EncodeSet::special_query && c == '\'');
    case EncodeSet::path:
    case EncodeSet::userinfo:
      if (in_encode_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}') return true;
      return set == EncodeSet::userinfo && (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                                            c == '\\' || c == ']' || c == '|');
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string percent_encode(std::string_view in, EncodeSet set) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace vhb::url
