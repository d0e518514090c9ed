/*
 * Trims, splits and lower-cases text by walking it one decoded character at a time, so white space
 * of several bytes is recognised whole. The trimmed text and the words are views into the caller's
 * text and are valid only as long as it is.
 */
#include "transport_usb/adb_text.hpp"

#include <cstdint>

#include "codec/text.hpp"

namespace vhb::transport_usb {

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, len] = codec::utf8_char_by_shape(text, i);
    if (!codec::is_white_space(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end_white_space(std::string_view text) {
  // Marks the end of the last character that is not white space: " a b  " gives 4. Text of white
  // space alone leaves it at 0.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = codec::utf8_char_by_shape(text, i);
    i += len;
    if (!codec::is_white_space(cp)) end = i;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = codec::utf8_char_by_shape(text, i);
    const bool space = codec::is_white_space(cp);
    if (space && in_word) words.push_back(text.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += len;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vhb::transport_usb
