#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace vhb::log {

// One named value of an event, already in its display form. The name is a
// fixed text of the code (a string literal), so it is not copied.
struct Field {
  std::string_view name;
  std::string value;
};

// A field holding `value`: texts as they are, anything else through its fmt
// formatter (the display form).
template <class V>
Field field(std::string_view name, const V& value) {
  if constexpr (std::is_pointer_v<V> && std::is_convertible_v<const V&, std::string_view>) {
    if (value == nullptr) return Field{name, std::string()};
    return Field{name, std::string(std::string_view(value))};
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return Field{name, std::string(std::string_view(value))};
  } else {
    return Field{name, fmt::format("{}", value)};
  }
}

}  // namespace vhb::log
