/*
 * Turns audit entries into stored lines and back, and computes the hash that chains them. The hash
 * covers a separate canonical form without the hash field itself, so an entry can be hashed before
 * its `hash` is set and checked again after it is read back.
 */
#include "audit/audit_entry.hpp"

#include "codec/api.hpp"
#include "crypto/blake3.hpp"

namespace vhb::audit {

namespace {

// The hashed view of an entry: no hash, and "peer" always present.
struct CanonicalEntry {
  std::uint64_t seq = 0;
  std::uint64_t ts = 0;
  std::string kind;
  std::optional<std::string> peer;
  nlohmann::json detail;
  std::string prev;
};

constexpr auto codec_record(codec::tag<CanonicalEntry>) {
  // These names and their order are part of the hashed text. Changing either gives existing
  // entries a different hash, and verification would then report them as modified.
  return codec::record<CanonicalEntry>(
      "CanonicalEntry", codec::field("seq", &CanonicalEntry::seq), codec::field("ts", &CanonicalEntry::ts),
      codec::field("kind", &CanonicalEntry::kind), codec::field("peer", &CanonicalEntry::peer),
      codec::field("detail", &CanonicalEntry::detail), codec::field("prev", &CanonicalEntry::prev));
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

codec::Result<AuditEntry> AuditEntry::deserialize(std::string_view line) { return codec::from_json<AuditEntry>(line); }

std::string AuditEntry::to_line() const { return codec::to_json(*this); }

std::string audit_canonical_text(const AuditEntry& e) {
  // nlohmann objects iterate in key order, so `detail` is written sorted.
  return codec::to_json(CanonicalEntry{e.seq, e.ts, e.kind, e.peer, e.detail, e.prev});
}

std::string audit_entry_hash(const AuditEntry& entry) {
  return lower_hex(crypto::blake3_hash(audit_canonical_text(entry)));
}

}  // namespace vhb::audit
