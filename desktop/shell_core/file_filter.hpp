#pragma once
// The open dialog's file filters: {name, extensions} as the page gives them,
// each extension matched without regard to the case of its letters, as the
// user's other file dialogs do; the extension "*" matches every file.
#include <string>
#include <string_view>

namespace vhb::shell {

// The dialog's pattern for one extension given without its dot: "pdf" gives
// "*.[pP][dD][fF]", "*" gives "*". Characters that patterns read are escaped.
std::string extension_pattern(std::string_view extension);

}  // namespace vhb::shell
