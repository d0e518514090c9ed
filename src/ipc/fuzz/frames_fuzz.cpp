// A line from either end of the agent socket, read as both frame kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/json_tree.hpp"
#include "codec/text.hpp"
#include "ipc/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The line reader lets only UTF-8 through.
  if (!vhb::codec::is_valid_utf8(line)) return 0;
  // A line the quick scanner reads itself gives the library's own tree.
  nlohmann::json quick;
  if (vhb::codec::detail::parse_plain_json(line, quick)) {
    const auto library = nlohmann::json::parse(line, nullptr, false);
    if (!vhb::codec::detail::same_json_tree(quick, library)) __builtin_trap();
  }
  if (auto in = vhb::ipc::read_incoming(line)) (void)vhb::ipc::frame_line(*in);
  if (auto out = vhb::ipc::read_outgoing(line)) (void)vhb::ipc::frame_line(*out);
  return 0;
}
