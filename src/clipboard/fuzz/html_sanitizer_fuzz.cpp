// Rich text as another device sends it. What the sanitiser writes must hold
// nothing it removes, and must come through a second pass unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clipboard/html_sanitizer.hpp"
#include "clipboard/html_tokenizer.hpp"

namespace {

// Skips bytes up to 0x20 wherever they stand, so "java", a tab and "script:" still count as the
// refused scheme.
bool refused_link(std::string_view value) {
  std::string lowered;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= 0x20) continue;
    lowered.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lowered.starts_with("javascript:") || lowered.starts_with("vbscript:") || lowered.starts_with("livescript:");
}

// Reads the output back with the sanitiser's own tokenizer, so a tag that comes alive only once
// the pieces around it were dropped is caught here too.
void check_clean(const std::string& html) {
  for (const auto& token : vhb::clipboard::tokenize_html(html)) {
    const auto* tag = std::get_if<vhb::clipboard::HtmlToken::Tag>(&token.value);
    if (tag == nullptr) continue;
    if (vhb::clipboard::is_skipped_with_content(tag->name)) std::abort();
    for (const auto& attribute : tag->attributes) {
      if (attribute.name.starts_with("on")) std::abort();
      // An attribute without a value has no link to test, so the optional is checked before it is
      // read.
      if ((attribute.name == "href" || attribute.name == "src") && attribute.value && refused_link(*attribute.value)) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = vhb::clipboard::sanitize_clipboard_html(input);
  check_clean(once);
  // Fails if escaping piles up, for instance when "&amp;" would grow to "&amp;amp;" on the second
  // pass.
  if (vhb::clipboard::sanitize_clipboard_html(once) != once) std::abort();
  return 0;
}
