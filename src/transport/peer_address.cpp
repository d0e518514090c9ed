/*
 * Turns peer addresses into text and codec records and back. On reading, a map and an array each
 * have their own reader; both turn the tag into a variant index, gather that variant's strings in
 * field order and pass them to one builder, which parses the socket text. Writing goes from the
 * variant index to the same field names. That index ties the code together: the tag table, the
 * field names, the builder's cases and the order of PeerAddress::Value must agree, or a tag would
 * select another variant's fields.
 */
#include "transport/peer_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <vector>

#include "codec/text.hpp"

namespace vhb::transport {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  SocketAddress a;
  a.family_ = Family::V4;
  // Fills the first four bytes and leaves the other twelve zero. The defaulted equality compares
  // all sixteen, so stray bytes there would make equal IPv4 addresses differ.
  std::copy(ip.begin(), ip.end(), a.ip_.begin());
  a.port_ = port;
  return a;
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t flow_label,
                                std::uint32_t scope_id) {
  SocketAddress a;
  a.family_ = Family::V6;
  a.ip_ = ip;
  a.port_ = port;
  a.flow_label_ = flow_label;
  a.scope_id_ = scope_id;
  return a;
}

namespace {

// Decimal digits only, at least one, within `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // v is at most `max` before each step, so with the 16 and 32-bit limits used here the product
    // cannot overflow 64 bits. For a limit of 65535, "65536" reaches 6553, then 65536, and is
    // refused. Leading zeros are accepted.
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  // The last colon, since an IPv6 host has colons of its own: "[fe80::1%7]:47822" splits into
  // "[fe80::1%7]" and "47822". An IPv6 address without brackets ends up in the IPv4 branch and
  // fails there.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_decimal(text.substr(colon + 1), 0xFFFF);
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);

  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    std::string_view inner = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const auto pct = inner.find('%'); pct != std::string_view::npos) {
      // The scope must be a number: "%7" is taken, while an interface name such as "%eth0" or a
      // bare "%" refuses the whole address.
      const auto s = parse_decimal(inner.substr(pct + 1), 0xFFFFFFFF);
      if (!s) return std::nullopt;
      scope = static_cast<std::uint32_t>(*s);
      inner = inner.substr(0, pct);
    }
    std::array<std::uint8_t, 16> ip{};
    if (::inet_pton(AF_INET6, std::string(inner).c_str(), ip.data()) != 1) return std::nullopt;
    return v6(ip, static_cast<std::uint16_t>(*port), 0, scope);
  }

  std::array<std::uint8_t, 4> ip{};
  // inet_pton takes exactly a.b.c.d with octets 0 to 255 and no leading zeros.
  if (::inet_pton(AF_INET, std::string(host).c_str(), ip.data()) != 1) return std::nullopt;
  return v4(ip, static_cast<std::uint16_t>(*port));
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& ip) {
  std::array<std::uint16_t, 8> groups{};
  // The bytes are in network order, high byte first: 0x20 and 0x01 give the group 0x2001.
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((ip[2 * i] << 8) | ip[2 * i + 1]);

  // IPv4-mapped (::ffff:a.b.c.d): the dotted tail of RFC 5952 section 5.
  const bool mapped =
      std::all_of(groups.begin(), groups.begin() + 5, [](auto g) { return g == 0; }) && groups[5] == 0xFFFF;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", ip[12], ip[13], ip[14], ip[15]);

  // The longest run of two or more zero groups becomes "::" (the first of equal runs).
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
    // Strictly greater, so that the first of equal runs stays. In 2001:db8:0:0:1:0:0:1 the runs at
    // groups 2 and 5 both have length 2, and the result is 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero group is written as "0"; with best at -1 the loop below matches no index.
  if (best_len < 2) best = -1;

  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // No separator at the start or straight after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[static_cast<std::size_t>(i)]);
  }
  return out;
}

std::string SocketAddress::to_string() const {
  if (family_ == Family::V4) return fmt::format("{}.{}.{}.{}:{}", ip_[0], ip_[1], ip_[2], ip_[3], port_);
  if (scope_id_ != 0) return fmt::format("[{}%{}]:{}", ipv6_text(ip_), scope_id_, port_);
  return fmt::format("[{}]:{}", ipv6_text(ip_), port_);
}

namespace {

// Indexed by PeerAddress::Value's alternative number; a new variant needs its place here, in
// field_names, in build and in kVariantNames.
constexpr std::array<std::string_view, 5> kTags = {"socket", "memory", "rendezvous", "usb", "relay"};
constexpr std::string_view kExpectedTagged = "internally tagged enum PeerAddress";

// The field names of each variant, in declared order.
std::span<const std::string_view> field_names(std::size_t variant) {
  // Static, because the returned span points into these arrays after the call.
  static constexpr std::array<std::string_view, 1> socket = {"addr"}, memory = {"name"}, usb = {"path"};
  static constexpr std::array<std::string_view, 2> rendezvous = {"server", "room"}, relay = {"url", "token"};
  switch (variant) {
    case 0: return socket;
    case 1: return memory;
    case 2: return rendezvous;
    case 3: return usb;
    default: return relay;
  }
}

// The pointers lead into `a` itself and hold only while it lives unchanged. Their order matches
// field_names, as the writer pairs the two by position. A socket yields none, since its text has
// to be formatted first.
std::vector<const std::string*> field_values(const PeerAddress& a) {
  return std::visit(
      [](const auto& v) -> std::vector<const std::string*> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, PeerAddress::Socket>) {
          return {};
        } else if constexpr (std::is_same_v<V, PeerAddress::Memory>) {
          return {&v.name};
        } else if constexpr (std::is_same_v<V, PeerAddress::Rendezvous>) {
          return {&v.server, &v.room};
        } else if constexpr (std::is_same_v<V, PeerAddress::Usb>) {
          return {&v.path};
        } else {
          return {&v.url, &v.token};
        }
      },
      a.value());
}

// A text value: a string, in CBOR also a byte string that holds UTF-8.
codec::Result<std::string> read_text(codec::ValueReader& r) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind == codec::ItemKind::text) return std::string(item->str);
  if (item->kind == codec::ItemKind::bytes && r.format() == codec::Format::cbor) {
    // Byte strings are checked here because the result is handed on as text.
    if (!codec::is_valid_utf8(item->str)) return codec::invalid_value(codec::describe(*item), "a UTF-8 string");
    return std::string(item->str);
  }
  return r.wrong_type(*item, codec::Expect::string);
}

// The tag: a text (in CBOR also a byte string) of definite length naming a variant exactly.
codec::Result<std::string> read_tag(codec::ValueReader& r) {
  auto item = r.next();
  if (!item) return item.error();
  const bool stringy = item->kind == codec::ItemKind::text ||
                       (item->kind == codec::ItemKind::bytes && r.format() == codec::Format::cbor);
  if (!stringy || !item->definite) return r.wrong_type(*item, codec::Expect::string);
  return std::string(item->str);
}

codec::Result<std::size_t> variant_of(std::string_view tag) {
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == tag) return i;
  return codec::unknown_variant(tag, kTags);
}

// Reads a value whole, entering every container, so that the reader's nesting
// limit counts the members buffered before the tag is known.
codec::Result<void> walk(codec::ValueReader& r) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != codec::ItemKind::map && item->kind != codec::ItemKind::array) return {};
  const bool is_map = item->kind == codec::ItemKind::map;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return {};
    if (is_map) {
      // A map entry is two values, so its key is walked as well, whatever its type.
      if (auto k = walk(r); !k) return k;
    }
    if (auto v = walk(r); !v) return v;
  }
}

codec::Result<PeerAddress> build(std::size_t variant, std::vector<std::string>& f) {
  switch (variant) {
    case 0: {
      auto addr = SocketAddress::parse(f[0]);
      if (!addr) return codec::Error::text("invalid socket address syntax");
      return PeerAddress::socket(*addr);
    }
    case 1: return PeerAddress::memory(std::move(f[0]));
    case 2: return PeerAddress::rendezvous(std::move(f[0]), std::move(f[1]));
    case 3: return PeerAddress::usb(std::move(f[0]));
    default: return PeerAddress::relay(std::move(f[0]), std::move(f[1]));
  }
}

codec::Result<PeerAddress> read_tagged_map(codec::ValueReader& r) {
  // Taken just after the map's head, so that the second pass starts again at the first member.
  const codec::Mark members = r.mark();
  // First pass: find the tag wherever it stands.
  std::optional<std::string> tag;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) break;
    auto key = codec::detail::read_record_key(r);
    if (!key) return key.error();
    if (*key == "type") {
      // The first pass runs to the end of the map even once the tag is known, which is how a
      // second "type" is caught.
      if (tag) return codec::duplicate_field("type");
      auto t = read_tag(r);
      if (!t) return t.error();
      tag = std::move(*t);
    } else if (auto w = walk(r); !w) {
      return w.error();
    }
  }
  if (!tag) return codec::missing_field("type");
  auto variant = variant_of(*tag);
  if (!variant) return variant.error();

  // Second pass: the variant's fields.
  r.reset(members);
  // From here "type" counts as an unknown field and is skipped like any other.
  const auto names = field_names(*variant);
  std::vector<std::string> values(names.size());
  std::vector<bool> seen(names.size());
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) break;
    auto key = codec::detail::read_record_key(r);
    if (!key) return key.error();
    // names.size() stands for "no such field".
    std::size_t idx = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == *key) idx = i;
    if (idx == names.size()) {
      if (auto s = r.skip(); !s) return s.error();
      continue;
    }
    // Tracked apart from the values, because an empty string is a legitimate value and cannot mark
    // a field as absent.
    if (seen[idx]) return codec::duplicate_field(names[idx]);
    seen[idx] = true;
    auto text = read_text(r);
    if (!text) return text.error();
    values[idx] = std::move(*text);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!seen[i]) return codec::missing_field(names[i]);
  return build(*variant, values);
}

// Expects the tag first, then exactly the variant's fields in declared order, so one pass is
// enough.
codec::Result<PeerAddress> read_positional(codec::ValueReader& r) {
  auto more = r.has_next();
  if (!more) return more.error();
  if (!*more) return codec::missing_field("type");
  auto tag = read_tag(r);
  if (!tag) return tag.error();
  auto variant = variant_of(*tag);
  if (!variant) return variant.error();
  static constexpr std::array<std::string_view, 5> kVariantNames = {"Socket", "Memory", "Rendezvous", "Usb", "Relay"};
  const auto names = field_names(*variant);
  std::vector<std::string> values(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto next = r.has_next();
    if (!next) return next.error();
    if (!*next) {
      // The length reported leaves out the tag: ["rendezvous","s"] gives 1 where 2 elements are
      // expected.
      return codec::invalid_length(i, fmt::format("struct variant PeerAddress::{} with {} element{}",
                                                  kVariantNames[*variant], names.size(), names.size() == 1 ? "" : "s"));
    }
    auto text = read_text(r);
    if (!text) return text.error();
    values[i] = std::move(*text);
  }
  auto rest = r.has_next();
  if (!rest) return rest.error();
  if (*rest) {
    // Surplus elements are read to the end so that the error can give the full count, again
    // without the tag: a socket with one extra element reports 2.
    std::uint64_t found = names.size();
    for (;;) {
      if (auto s = r.skip(); !s) return s.error();
      ++found;
      auto m = r.has_next();
      if (!m) return m.error();
      if (!*m) break;
    }
    return codec::detail::too_many_positional(found);
  }
  return build(*variant, values);
}

}  // namespace

std::string_view PeerAddress::tag() const { return kTags[value_.index()]; }

}  // namespace vhb::transport

namespace vhb::codec {

void Codec<transport::PeerAddress>::write(ValueWriter& w, const transport::PeerAddress& a) {
  const auto names = transport::field_names(a.value().index());
  // The announced size must equal the members written: "type" plus the fields, so 3 for a relay.
  w.begin_map(1 + names.size());
  w.key("type");
  w.text(a.tag());
  if (const auto* s = a.get_if<transport::PeerAddress::Socket>()) {
    w.key("addr");
    w.text(s->addr.to_string());
  } else {
    const auto values = transport::field_values(a);
    // A relay's token opens the relay to whoever holds it: a local client is
    // shown that the endpoint has one, never the token itself.
    const bool blank_token = w.audience() == Audience::client && a.get_if<transport::PeerAddress::Relay>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      w.key(names[i]);
      // A blanked token keeps its key, which holds the map to its announced size and satisfies the
      // reader, for which a missing field is an error.
      w.text(blank_token && names[i] == "token" ? std::string_view() : std::string_view(*values[i]));
    }
  }
  w.end_map();
}

// Hand-written: the variant is chosen by a member that may stand anywhere in
// the map, which the record descriptions cannot express.
Result<void> Codec<transport::PeerAddress>::read(ValueReader& r, transport::PeerAddress& out) {
  auto head = r.next();
  if (!head) return head.error();
  Result<transport::PeerAddress> a = [&]() -> Result<transport::PeerAddress> {
    if (head->kind == ItemKind::map) return transport::read_tagged_map(r);
    if (head->kind == ItemKind::array) return transport::read_positional(r);
    return invalid_type(describe(*head), transport::kExpectedTagged);
  }();
  if (!a) return a.error();
  // Assigned only on success; after an error `out` keeps its old value.
  out = std::move(*a);
  return {};
}

}  // namespace vhb::codec
