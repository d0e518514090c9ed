#pragma once
// The record that the codec fuzz targets read: nested records (one also in
// array form), optionals written as null or left out, a map with enum keys,
// a map with text keys, vectors, bytes of any and of fixed length, defaults.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"

namespace vhb::codec::fuzz {

enum class Kind : std::uint8_t { quic, tcp, web_rtc, usb, relay, memory };
constexpr auto codec_enum(tag<Kind>) {
  return enumeration<Kind>("Kind", variant(Kind::quic, "quic", "Quic"), variant(Kind::tcp, "tcp", "Tcp"),
                           variant(Kind::web_rtc, "web_rtc", "WebRtc"), variant(Kind::usb, "usb", "Usb"),
                           variant(Kind::relay, "relay", "Relay"), variant(Kind::memory, "memory", "Memory"));
}

struct Range {
  std::uint16_t min = 0;
  std::uint16_t max = 0xFFFF;
  bool operator==(const Range&) const = default;
};
constexpr auto codec_record(tag<Range>) {
  return record<Range>("Range", RecordOptions{.positional = true}, field("min", &Range::min),
                       field("max", &Range::max, {.default_if_missing = true}));
}

struct Endpoint {
  Kind kind = Kind::quic;
  std::string address;
  std::optional<Range> ports;
  bool operator==(const Endpoint&) const = default;
};
constexpr auto codec_record(tag<Endpoint>) {
  return record<Endpoint>("Endpoint", field("kind", &Endpoint::kind), field("address", &Endpoint::address),
                          field("ports", &Endpoint::ports, {.omit_if_none = true}));
}

struct FuzzRecord {
  std::uint8_t v = 0;
  std::uint64_t stamp = 0;
  std::int32_t offset = 0;
  bool flag = false;
  std::string name;
  std::vector<std::uint8_t> blob;
  std::array<std::uint8_t, 4> code{};
  std::optional<std::string> note;
  std::optional<std::uint64_t> seen;
  std::vector<Endpoint> endpoints;
  std::map<Kind, Range> limits;
  std::map<std::string, std::vector<std::int64_t>> series;
  std::optional<Endpoint> primary;
  std::uint32_t retries = 3;
  bool operator==(const FuzzRecord&) const = default;
};
constexpr auto codec_record(tag<FuzzRecord>) {
  return record<FuzzRecord>("FuzzRecord", field("v", &FuzzRecord::v), field("stamp", &FuzzRecord::stamp),
                            field("offset", &FuzzRecord::offset), field("flag", &FuzzRecord::flag),
                            field("name", &FuzzRecord::name), field("blob", &FuzzRecord::blob),
                            field("code", &FuzzRecord::code), field("note", &FuzzRecord::note, {.omit_if_none = true}),
                            field("seen", &FuzzRecord::seen), field("endpoints", &FuzzRecord::endpoints),
                            field("limits", &FuzzRecord::limits), field("series", &FuzzRecord::series),
                            field("primary", &FuzzRecord::primary),
                            field("retries", &FuzzRecord::retries, {.default_if_missing = true}));
}

// A broken promise ends the run with the input that broke it.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// A record that was read from any form is written and read again in every
// form: each trip gives the same record, and the second writing the same
// bytes as the first (a fixed point).
inline void check_every_form(const FuzzRecord& r) {
  const auto cbor = to_cbor(r);
  auto from_cbor_again = from_cbor<FuzzRecord>(cbor);
  check(from_cbor_again && *from_cbor_again == r);
  check(to_cbor(*from_cbor_again) == cbor);

  for (const bool pretty : {false, true}) {
    const auto json = to_json(r, pretty);
    auto from_json_again = from_json<FuzzRecord>(json);
    check(from_json_again && *from_json_again == r);
    check(to_json(*from_json_again, pretty) == json);
  }

  nlohmann::json tree;
  to_json_value(r, tree);
  auto from_tree_again = from_json_value<FuzzRecord>(tree);
  check(from_tree_again && *from_tree_again == r);
  nlohmann::json tree_again;
  to_json_value(*from_tree_again, tree_again);
  check(tree_again == tree);
  // The tree and the text are the same JSON.
  check(nlohmann::json::parse(to_json(r)) == tree);
}

}  // namespace vhb::codec::fuzz
