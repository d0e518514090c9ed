#pragma once
// One entry of the audit log: a line of compact JSON that carries the hash of
// the entry before it, so that a changed, removed or cut-off entry shows.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "codec/json_any.hpp"

namespace vhb::audit {

struct AuditEntry {
  std::uint64_t seq = 0;  // 1 for the first entry of a chain
  std::uint64_t ts = 0;   // milliseconds since 1970 UTC
  std::string kind;
  std::optional<std::string> peer;  // the other device's id text
  nlohmann::json detail;            // chosen by the caller; null when absent
  std::string prev;                 // hash of the previous entry, or the genesis value
  std::string hash;

  bool operator==(const AuditEntry&) const = default;

  // One stored line (without its line feed); none when it is not an entry.
  static codec::Result<AuditEntry> deserialize(std::string_view line);
  // The stored line: compact, keys in field order, no "peer" when absent, no line feed.
  std::string to_line() const;
};

constexpr auto codec_record(codec::tag<AuditEntry>) {
  return codec::record<AuditEntry>("AuditEntry", codec::field("seq", &AuditEntry::seq),
                                   codec::field("ts", &AuditEntry::ts), codec::field("kind", &AuditEntry::kind),
                                   codec::field("peer", &AuditEntry::peer, {.omit_if_none = true}),
                                   codec::field("detail", &AuditEntry::detail, {.default_if_missing = true}),
                                   codec::field("prev", &AuditEntry::prev), codec::field("hash", &AuditEntry::hash));
}

// The text an entry's hash covers: {"seq","ts","kind","peer","detail","prev"}
// compact, "peer" null when absent, the members of every object in `detail`
// in byte order of their keys.
std::string audit_canonical_text(const AuditEntry& entry);
// BLAKE3 of the canonical text, 64 lower-case hexadecimal digits.
std::string audit_entry_hash(const AuditEntry& entry);

}  // namespace vhb::audit
