#pragma once
// Rich text from another device made safe before it reaches this computer's
// clipboard or history: code and embedded documents go with their content,
// form controls and document tags go while their content stays, event
// handlers and script or data links go, and every surviving tag is written
// out again in one normal form.
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_content.hpp"

namespace vhb::clipboard {

// Never fails; an empty input gives an empty output.
std::string sanitize_clipboard_html(std::string_view html);

// Rich text with the given plain text, or the HTML's own text when none is
// given or it is blank; cut to 1 MiB at a character boundary.
ClipboardContent make_html_content(std::string html, std::optional<std::string> text);

// Rich text rebuilt from its sanitised HTML and its own text; other kinds unchanged.
ClipboardContent sanitize_received_clipboard(ClipboardContent content);

}  // namespace vhb::clipboard
