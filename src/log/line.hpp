#pragma once

#include "log/field.hpp"
#include "log/level.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vhb::log {

// The text of one event as written after its timestamp:
//   " WARN vhb_node: dial failed peer=ABCDE error=\"operation timed out after 10s\""
// The level is right-aligned to five characters. A value that is empty or holds
// a space, '"', '=', '\' or anything escaped below is written in double quotes.
// Control characters (C0, DEL, C1, U+2028, U+2029) anywhere in the line are
// written as \n, \r, \t or \u{hex}, and bytes that are not UTF-8 as \xHH, so
// one event is always exactly one line.
std::string format_event(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

// Appends `value` as format_event writes a field value.
void append_field_value(std::string& out, std::string_view value);

}  // namespace vhb::log
