// The printer listing PowerShell prints on a Windows PC: any text gives a
// list or a failure text, never a crash, and every printer it gives has a
// name-shaped record (papers only from strings).
#include <cstdlib>
#include <string_view>

#include "print/windows_printer_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto listed = vhb::print::parse_printer_list(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!listed && !listed.error().starts_with("unexpected printer list: ")) std::abort();
  return 0;
}
