/*
 * Translates between the rendezvous structures and their wire forms. A Signal becomes a CBOR map
 * with one entry, whose key selects the Offer or Answer codec, and poll replies are read from JSON
 * through the record codecs. TURN replies are walked by hand over a JSON tree and read leniently:
 * unusable entries are passed over, and a reply that yields no server counts as none.
 */
#include "rendezvous/rendezvous_messages.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>

#include "codec/api.hpp"

namespace vhb::rendezvous {
namespace {

// Reader and writer both use these by position, 0 for Offer and 1 for Answer, so the order must
// not change alone.
constexpr std::array<std::string_view, 2> kSignalCases = {"Offer", "Answer"};

}  // namespace

void SessionIdCodec::write(codec::ValueWriter& w, const SessionId& v) {
  w.begin_array(v.size());
  for (std::uint8_t b : v) w.uint(b);
  w.end_array();
}

codec::Result<void> SessionIdCodec::read(codec::ValueReader& r, SessionId& out) {
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != codec::ItemKind::array) return r.wrong_type(*head, codec::Expect::sequence);
  std::size_t n = 0;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) break;
    std::uint8_t b = 0;
    if (auto res = codec::Codec<std::uint8_t>::read(r, b); !res) return res;
    // Elements past the sixteenth are read and counted but not stored. This keeps the write inside
    // the array and lets the error below give the real length, such as 20.
    if (n < out.size()) out[n] = b;
    ++n;
  }
  // The caller must not use the output after a failure: a short array has already overwritten its
  // first elements.
  if (n != out.size()) return codec::invalid_length(n, "an array of length 16");
  return {};
}

codec::Result<Signal> Signal::deserialize(std::span<const std::uint8_t> bytes) {
  return codec::from_cbor<Signal>(bytes);
}

std::vector<std::uint8_t> encode_signal(const Signal& signal) { return codec::to_cbor(signal); }

codec::Result<PollResp> parse_poll_resp(std::string_view json) { return codec::from_json<PollResp>(json); }

namespace {

// The "ttl" member when it is a non-negative integer.
std::uint64_t turn_ttl(const nlohmann::json& reply) {
  auto it = reply.find("ttl");
  if (it == reply.end()) return kDefaultTurnTtlSecs;
  // The JSON parser stores a non-negative integer as unsigned. The signed case below serves trees
  // built in code, where a plain int stays signed even when it is positive.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  // A negative, fractional or textual lifetime falls back to the default instead of spoiling the
  // whole reply.
  return kDefaultTurnTtlSecs;
}

void collect_turn_servers(const nlohmann::json& entry, std::vector<TurnServer>& out) {
  if (!entry.is_object()) return;
  auto user = entry.find("username");
  auto credential = entry.find("credential");
  auto urls = entry.find("urls");
  // Each server needs both texts, so an entry lacking either one adds nothing.
  if (user == entry.end() || !user->is_string() || credential == entry.end() || !credential->is_string()) return;
  if (urls == entry.end()) return;
  auto add = [&](const nlohmann::json& url) {
    if (!url.is_string()) return;
    const auto& text = url.get_ref<const std::string&>();
    // The colon is part of the match, so "turns:" addresses are left out along with "stun:" ones.
    // The comparison is case-sensitive.
    if (text.size() >= 5 && text.compare(0, 5, "turn:") == 0)
      out.push_back({text, user->get<std::string>(), credential->get<std::string>()});
  };
  // The addresses may be one string or a list; each accepted one becomes a server of its own with
  // the entry's shared username and credential.
  if (urls->is_string()) {
    add(*urls);
  } else if (urls->is_array()) {
    for (const auto& url : *urls) add(url);
  }
}

}  // namespace

std::optional<TurnInfo> parse_turn_reply(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  TurnInfo info;
  info.ttl_secs = turn_ttl(value);
  auto servers = value.find("iceServers");
  if (servers == value.end()) return std::nullopt;
  // Both a list of entries and a single bare entry are accepted.
  if (servers->is_array()) {
    for (const auto& entry : *servers) collect_turn_servers(entry, info.servers);
  } else if (servers->is_object()) {
    collect_turn_servers(*servers, info.servers);
  } else {
    return std::nullopt;
  }
  // Keeps the promise that a TurnInfo has at least one server, on which callers may rely.
  if (info.servers.empty()) return std::nullopt;
  return info;
}

std::optional<TurnInfo> parse_turn_reply_text(std::string_view text) {
  // nlohmann's parser keeps its nesting on the heap, not the stack, so a
  // deeply nested reply costs memory bounded by the body cap and no more.
  auto value = nlohmann::json::parse(text, nullptr, false);
  // With exceptions switched off, the parser reports bad text through a discarded value.
  if (value.is_discarded()) return std::nullopt;
  return parse_turn_reply(value);
}

}  // namespace vhb::rendezvous

namespace vhb::codec {

void Codec<rendezvous::Signal>::write(ValueWriter& w, const rendezvous::Signal& v) {
  w.begin_map(1);
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        // The key comes from the type held by the variant, so it agrees with the record written
        // after it.
        w.key(std::is_same_v<C, rendezvous::Offer> ? rendezvous::kSignalCases[0] : rendezvous::kSignalCases[1]);
        Codec<C>::write(w, c);
      },
      v.value);
  w.end_map();
}

// An externally tagged union: one map entry whose key names the case.
Result<void> Codec<rendezvous::Signal>::read(ValueReader& r, rendezvous::Signal& out) {
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != ItemKind::map) return r.wrong_type(*head, Expect::enumeration);
  bool seen = false;
  auto walked = for_each_member(r, [&](std::string_view key) -> Result<void> {
    // Stops at the second key without reading its value, so the reported length is 2 however many
    // entries follow.
    if (seen) return invalid_length(2, "map with a single key");
    seen = true;
    if (key == rendezvous::kSignalCases[0])
      return Codec<rendezvous::Offer>::read(r, out.value.emplace<rendezvous::Offer>());
    if (key == rendezvous::kSignalCases[1])
      return Codec<rendezvous::Answer>::read(r, out.value.emplace<rendezvous::Answer>());
    return unknown_variant(key, rendezvous::kSignalCases);
  });
  if (!walked) return walked;
  // An empty map never enters the callback and would otherwise pass with the output untouched.
  if (!seen) return invalid_length(0, "map with a single key");
  return {};
}

}  // namespace vhb::codec
