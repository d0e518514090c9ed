#pragma once
// One device's answer to a file search: its hits and how much it searched.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::plus {

struct Hit {
  std::string folder{};  // the shared folder's name on that device
  std::string path{};    // as the device gives it
  std::string name{};
  std::uint64_t size = 0;
  std::uint64_t modified = 0;            // as the device reports it
  std::optional<std::string> snippet{};  // text around the match
  float score = 0.0F;
  bool operator==(const Hit&) const = default;
};

// A score is read from floating-point values of any width only: an integer
// in its place is a fault of the device that sent it.
struct ScoreCodec {
  static void write(codec::ValueWriter& w, const float& v) { w.real(static_cast<double>(v)); }
  static codec::Result<void> read(codec::ValueReader& r, float& out);
};

constexpr auto codec_record(codec::tag<Hit>) {
  return codec::record<Hit>("Hit", codec::field("folder", &Hit::folder), codec::field("path", &Hit::path),
                            codec::field("name", &Hit::name), codec::field("size", &Hit::size),
                            codec::field("modified", &Hit::modified), codec::field("snippet", &Hit::snippet),
                            codec::field<ScoreCodec>("score", &Hit::score));
}

struct SearchResults {
  std::vector<Hit> hits{};
  std::uint64_t indexed = 0;  // files the device has indexed
  bool truncated = false;     // the device cut the list short
  bool operator==(const SearchResults&) const = default;
};

constexpr auto codec_record(codec::tag<SearchResults>) {
  return codec::record<SearchResults>(
      "SearchResults", codec::field("hits", &SearchResults::hits), codec::field("indexed", &SearchResults::indexed),
      codec::field("truncated", &SearchResults::truncated, {.default_if_missing = true}));
}

// A search asked of another device; no limit means 20 hits.
struct SearchQuery {
  std::string query{};
  std::optional<std::uint32_t> limit{};
  bool operator==(const SearchQuery&) const = default;
};

constexpr auto codec_record(codec::tag<SearchQuery>) {
  return codec::record<SearchQuery>("SearchQuery", codec::field("query", &SearchQuery::query),
                                    codec::field("limit", &SearchQuery::limit, {.omit_if_none = true}));
}

}  // namespace vhb::plus
