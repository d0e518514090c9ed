// Parses arbitrary bytes as VHB_LOG directives and checks the filter's
// promises: the canonical form parses cleanly to the same filter, and the
// one-comparison fast path never rejects an event the full match would allow.
#include "log/filter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr vhb::log::Level kEventLevels[] = {vhb::log::Level::debug, vhb::log::Level::info, vhb::log::Level::warn,
                                            vhb::log::Level::error};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vhb::log::Filter filter = vhb::log::Filter::parse(text);

  const std::string canonical = filter.to_string();
  const vhb::log::Filter again = vhb::log::Filter::parse(canonical);
  check(again.invalid_directives().empty());
  check(again.to_string() == canonical);
  check(again.default_level() == filter.default_level());
  check(again.most_verbose() == filter.most_verbose());

  // Probe with the input's own pieces as targets, and a few fixed ones.
  const std::string_view targets[] = {"vhb_node", "vhb_transport::registry", text.substr(0, text.find('=')),
                                      text.substr(0, text.find(',')), text};
  for (const std::string_view target : targets) {
    for (const vhb::log::Level level : kEventLevels) {
      const bool enabled = filter.enabled(level, target);
      check(enabled == again.enabled(level, target));
      if (level < filter.most_verbose()) check(!enabled);
    }
    check(!filter.enabled(vhb::log::Level::off, target));
  }
  return 0;
}
