// Reads arbitrary bytes as a JSON record, from the text and from the parsed
// tree. Both must refuse or accept without crashing; what they accept must
// survive every form unchanged; and the tree, which reads more leniently
// (numbers for enumerations, the last of repeated keys), accepts every text
// that the strict reader accepts, as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/fuzz/fuzz_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vhb::codec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = from_json<fuzz::FuzzRecord>(text);
  if (from_text) fuzz::check_every_form(*from_text);
  (void)from_json<fuzz::FuzzRecord>(text, JsonLimits{.max_depth = 2});

  const auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) {
    fuzz::check(!from_text);
    return 0;
  }
  auto from_tree = from_json_value<fuzz::FuzzRecord>(tree);
  if (from_tree) fuzz::check_every_form(*from_tree);
  if (from_text) fuzz::check(from_tree && *from_tree == *from_text);
  return 0;
}
