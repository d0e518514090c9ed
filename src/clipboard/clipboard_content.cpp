/*
 * Maps the alternative a content holds to its kind word and to the texts that content rules read.
 */
#include "clipboard/clipboard_content.hpp"

#include "clipboard/html_text.hpp"

namespace vhb::clipboard {

std::string_view ClipboardContent::kind_name() const {
  // The cases follow the order of the variant's alternatives; reordering those would silently
  // change the words.
  switch (value.index()) {
    case 0: return "text";
    case 1: return "url";
    case 2: return "image";
    default: return "html";
  }
}

std::vector<std::string> ClipboardContent::scanned_texts() const {
  if (const auto* text = std::get_if<Text>(&value)) return {text->text};
  if (const auto* url = std::get_if<Url>(&value)) return {url->url};
  if (const auto* html = std::get_if<Html>(&value)) return {html->text, html_to_text(html->html)};
  return {};
}

}  // namespace vhb::clipboard
