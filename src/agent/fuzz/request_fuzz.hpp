#pragma once
// Reads arbitrary bytes as a local API request: parsed without exceptions,
// then read by the entry's rules. What reads is written, read again (as the
// tree and through its text) and must come back the same; writing it must not
// fail, since every text that JSON parsing gives is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "agent/request.hpp"

namespace vhb::agent::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline int read_request_bytes(const std::uint8_t* data, std::size_t size, Entry entry) {
  const auto tree = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) return 0;
  const auto read = read_request(tree, entry);
  if (!read) {
    check(!read.error().display().empty());
    return 0;
  }
  const auto written = read->serialize();
  check(written.has_value());
  for (const auto& form : {*written, nlohmann::json::parse(written->dump())}) {
    const auto again = read_request(form, entry);
    check(again.has_value() && *again == *read);
    const auto rewritten = again->serialize();
    check(rewritten.has_value() && *rewritten == *written);
  }
  return 0;
}

}  // namespace vhb::agent::fuzz
