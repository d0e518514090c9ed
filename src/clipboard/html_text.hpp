#pragma once
#include <string>
#include <string_view>

namespace vhb::clipboard {

// Readable plain text of HTML: paragraphs and line breaks become new lines,
// list items get bullets, table cells are separated by tabs; scripts, styles
// and other embedded documents are left out with their content. Never fails.
std::string html_to_text(std::string_view html);

}  // namespace vhb::clipboard
