// What the autostart entry reads back: a desktop file's Exec value, and
// reg.exe's query output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/autostart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto exec = vhb::platform::desktop_entry_exec(text)) (void)vhb::platform::desktop_exec_arguments(*exec);
  (void)vhb::platform::desktop_exec_arguments(text);
  (void)vhb::platform::parse_reg_query_output(text);
  return 0;
}
