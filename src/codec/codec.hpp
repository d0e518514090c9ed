#pragma once
// The generic record codec. A type takes part by one of:
//   - a record description, found by argument-dependent lookup:
//       constexpr auto codec_record(codec::tag<T>) {
//         return codec::record<T>("T", codec::field("a", &T::a), codec::field("b", &T::b));
//       }
//   - an enumeration description:
//       constexpr auto codec_enum(codec::tag<E>) {
//         return codec::enumeration<E>("E", codec::variant(E::x, "x", "X"), ...);
//       }
//   - a specialisation of codec::Codec<T> with static write(ValueWriter&, const T&)
//     and read(ValueReader&, T&) -> Result<void> (for the few forms the
//     descriptions cannot express).
// From that one description the CBOR writer and reader, the JSON writer and
// reader and the parsed-tree reader all follow.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

template <class T>
struct tag {
  using type = T;
};

template <class T, class Enable = void>
struct Codec;

// ---- enumerations ------------------------------------------------------------

template <class E>
struct Variant {
  E value;
  std::string_view name;  // the form that travels
  std::string_view diag;  // the member's name, for logs and diagnostics
};

template <class E>
constexpr Variant<E> variant(E value, std::string_view name, std::string_view diag) {
  return {value, name, diag};
}

template <class E, std::size_t N>
struct EnumInfo {
  std::string_view type_name;
  std::array<Variant<E>, N> variants;
  std::array<std::string_view, N> names;
};

template <class E, class... V>
constexpr EnumInfo<E, sizeof...(V)> enumeration(std::string_view type_name, V... v) {
  return {type_name, {v...}, {v.name...}};
}

template <class E>
concept DescribedEnum = requires { codec_enum(tag<E>{}); };

template <DescribedEnum E>
struct EnumTable {
  static constexpr auto info = codec_enum(tag<E>{});
  static constexpr std::size_t size = info.variants.size();
};

template <DescribedEnum E>
constexpr std::string_view wire_name(E e) {
  for (const auto& v : EnumTable<E>::info.variants)
    if (v.value == e) return v.name;
  return "?";
}

template <DescribedEnum E>
constexpr std::string_view diag_name(E e) {
  for (const auto& v : EnumTable<E>::info.variants)
    if (v.value == e) return v.diag;
  return "?";
}

// The position of `e` in its table (its number).
template <DescribedEnum E>
constexpr std::size_t variant_index(E e) {
  const auto& vs = EnumTable<E>::info.variants;
  for (std::size_t i = 0; i < vs.size(); ++i)
    if (vs[i].value == e) return i;
  return vs.size();
}

template <DescribedEnum E>
std::span<const std::string_view> variant_names() {
  return EnumTable<E>::info.names;
}

// The member whose name is exactly `name`, or the unknown-variant refusal.
template <DescribedEnum E>
Result<E> enum_from_name(std::string_view name) {
  for (const auto& v : EnumTable<E>::info.variants)
    if (v.name == name) return v.value;
  return unknown_variant(name, EnumTable<E>::info.names);
}

// The member at position `index`, or the refusal "invalid value: integer `17`, expected variant index 0 <= i < 17".
Error bad_variant_index(std::uint64_t index, std::size_t count);

template <DescribedEnum E>
Result<E> enum_from_index(std::uint64_t index) {
  if (index >= EnumTable<E>::size) return bad_variant_index(index, EnumTable<E>::size);
  return EnumTable<E>::info.variants[static_cast<std::size_t>(index)].value;
}

// Reads an enumeration's name in any form the reader accepts; gives the name,
// or the position when a parsed tree gave a number.
struct EnumToken {
  std::string name;
  std::optional<std::uint64_t> index;
};
Result<EnumToken> read_enum_token(ValueReader& r);

template <DescribedEnum E>
struct Codec<E> {
  static void write(ValueWriter& w, const E& v) { w.text(wire_name(v)); }
  static Result<void> read(ValueReader& r, E& out) {
    auto t = read_enum_token(r);
    if (!t) return t.error();
    auto v = t->index ? enum_from_index<E>(*t->index) : enum_from_name<E>(t->name);
    if (!v) return v.error();
    out = *v;
    return {};
  }
  static void write_key(ValueWriter& w, const E& v) { w.key(wire_name(v)); }
  static Result<void> read_key(std::string_view key, E& out) {
    auto v = enum_from_name<E>(key);
    if (!v) return v.error();
    out = *v;
    return {};
  }
};

// ---- records -----------------------------------------------------------------

struct FieldOptions {
  // Missing on reading: the member keeps its default instead of a refusal
  // (an absent optional is always none).
  bool default_if_missing = false;
  // An optional that is none is left out on writing instead of written as null.
  bool omit_if_none = false;
};

template <class T, class M, class C>
struct Field {
  std::string_view name;
  M T::*member;
  FieldOptions options;
  using member_type = M;
  using codec = C;
};

template <class C = void, class T, class M>
constexpr auto field(std::string_view name, M T::*member, FieldOptions options = {}) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Chosen>{name, member, options};
}

struct RecordOptions {
  // Also read from an array listing the fields in declared order.
  bool positional = false;
  // ... but from JSON only (text or parsed tree): in CBOR the record is a map alone.
  bool positional_json_only = false;
};

template <class T, class... F>
struct RecordInfo {
  std::string_view name;
  RecordOptions options;
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... F>
constexpr RecordInfo<T, F...> record(std::string_view name, F... fields) {
  return {name, {}, {fields...}};
}

template <class T, class... F>
constexpr RecordInfo<T, F...> record(std::string_view name, RecordOptions options, F... fields) {
  return {name, options, {fields...}};
}

template <class T>
concept DescribedRecord = requires { codec_record(tag<T>{}); };

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

namespace detail {

template <class F>
bool omitted(const F& f, const auto& value) {
  if constexpr (is_optional<typename F::member_type>::value) {
    return f.options.omit_if_none && !(value.*f.member).has_value();
  } else {
    return false;
  }
}

template <class F>
constexpr bool may_be_missing(const F& f) {
  return f.options.default_if_missing || is_optional<typename F::member_type>::value;
}

// Reads a record key: a text (or CBOR byte) string of definite length that fits the scratch area.
Result<std::string_view> read_record_key(ValueReader& r);
Error missing_positional(ValueReader& r, std::uint64_t found, std::string_view record, std::size_t fields);
Error too_many_positional(std::uint64_t found);

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
  static constexpr auto info = codec_record(tag<T>{});
  static constexpr std::size_t N = decltype(info)::size;

  static void write(ValueWriter& w, const T& v) {
    std::size_t n = 0;
    std::apply([&](const auto&... f) { ((n += detail::omitted(f, v) ? 0 : 1), ...); }, info.fields);
    w.begin_map(n);
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (detail::omitted(f, v)) return;
                w.key(f.name);
                std::remove_cvref_t<decltype(f)>::codec::write(w, v.*f.member);
              }(),
              ...);
        },
        info.fields);
    w.end_map();
  }

  static Result<void> read(ValueReader& r, T& out) {
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind == ItemKind::map) return read_map(r, out);
    if (head->kind == ItemKind::array && info.options.positional &&
        !(info.options.positional_json_only && r.format() == Format::cbor))
      return read_array(r, out);
    return r.wrong_type(*head, Expect::record, info.name);
  }

 private:
  template <std::size_t I>
  static Result<void> read_field(ValueReader& r, T& out) {
    const auto& f = std::get<I>(info.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return F::codec::read(r, out.*f.member);
  }

  template <std::size_t... I>
  static Result<void> read_field_at(std::size_t idx, ValueReader& r, T& out, std::index_sequence<I...>) {
    Result<void> res;
    (void)((idx == I ? (res = read_field<I>(r, out), true) : false) || ...);
    return res;
  }

  static std::size_t find(std::string_view key) {
    std::size_t idx = N;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((f.name == key && idx == N ? idx = i : 0, ++i), ...); }, info.fields);
    return idx;
  }

  static Result<void> read_map(ValueReader& r, T& out) {
    std::array<bool, N> seen{};
    for (;;) {
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) break;
      auto key = detail::read_record_key(r);
      if (!key) return key.error();
      const std::size_t idx = find(*key);
      if (idx == N) {
        if (auto s = r.skip(); !s) return s.error();
        continue;
      }
      if (seen[idx]) return duplicate_field(*key);
      seen[idx] = true;
      if (auto res = read_field_at(idx, r, out, std::make_index_sequence<N>{}); !res) return res.error();
    }
    Result<void> missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (missing && !seen[i] && !detail::may_be_missing(f)) missing = missing_field(f.name);
                ++i;
              }(),
              ...);
        },
        info.fields);
    return missing;
  }

  static Result<void> read_array(ValueReader& r, T& out) {
    Result<void> res;
    std::size_t i = 0, found = 0;
    bool ended = false;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // After the array ended, later fields keep their defaults; the
                // first one that had no default has already refused.
                if (!res || ended) {
                  if (res && ended && !f.options.default_if_missing) {
                    res = detail::missing_positional(r, found, info.name, N);
                  }
                  ++i;
                  return;
                }
                auto more = r.has_next();
                if (!more) {
                  res = more.error();
                } else if (!*more) {
                  ended = true;
                  found = i;
                  if (!f.options.default_if_missing) res = detail::missing_positional(r, found, info.name, N);
                } else if (auto got = read_field_at(i, r, out, std::make_index_sequence<N>{}); !got) {
                  res = got.error();
                }
                ++i;
              }(),
              ...);
        },
        info.fields);
    if (!res) return res;
    if (ended) return {};
    auto more = r.has_next();
    if (!more) return more.error();
    if (*more) {
      std::uint64_t extra = N;
      for (;;) {
        if (auto s = r.skip(); !s) return s.error();
        ++extra;
        auto m = r.has_next();
        if (!m) return m.error();
        if (!*m) break;
      }
      return detail::too_many_positional(extra);
    }
    return {};
  }
};

// The record's diagnostic name ("struct X" texts use it).
template <DescribedRecord T>
constexpr std::string_view record_name() {
  return Codec<T>::info.name;
}

// ---- scalars -----------------------------------------------------------------

namespace detail {
std::string bytes_expectation(std::size_t n);  // "16 bytes"
Result<std::uint64_t> read_unsigned(ValueReader& r, std::uint64_t max, std::string_view type);
Result<std::int64_t> read_signed(ValueReader& r, std::int64_t min, std::int64_t max, std::string_view type);
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  return "integer";
}
}  // namespace detail

template <std::integral I>
  requires(!std::is_same_v<I, bool>)
struct Codec<I> {
  static void write(ValueWriter& w, const I& v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.uint(v);
    } else {
      w.sint(v);
    }
  }
  static Result<void> read(ValueReader& r, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      auto v = detail::read_unsigned(r, std::numeric_limits<I>::max(), detail::int_name<I>());
      if (!v) return v.error();
      out = static_cast<I>(*v);
    } else {
      auto v = detail::read_signed(r, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                   detail::int_name<I>());
      if (!v) return v.error();
      out = static_cast<I>(*v);
    }
    return {};
  }
};

template <>
struct Codec<bool> {
  static void write(ValueWriter& w, const bool& v) { w.boolean(v); }
  static Result<void> read(ValueReader& r, bool& out);
};

template <>
struct Codec<double> {
  static void write(ValueWriter& w, const double& v) { w.real(v); }
  static Result<void> read(ValueReader& r, double& out);
};

template <>
struct Codec<std::string> {
  static void write(ValueWriter& w, const std::string& v) { w.text(v); }
  static Result<void> read(ValueReader& r, std::string& out);
  static void write_key(ValueWriter& w, const std::string& v) { w.key(v); }
  static Result<void> read_key(std::string_view key, std::string& out) {
    out.assign(key);
    return {};
  }
};

// Bytes: a CBOR byte string (an array of small integers is read too); in JSON an array of numbers.
template <>
struct Codec<std::vector<std::uint8_t>> {
  static void write(ValueWriter& w, const std::vector<std::uint8_t>& v) { w.bytes(v); }
  static Result<void> read(ValueReader& r, std::vector<std::uint8_t>& out);
};

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
  static void write(ValueWriter& w, const std::array<std::uint8_t, N>& v) { w.bytes(v); }
  static Result<void> read(ValueReader& r, std::array<std::uint8_t, N>& out) {
    std::vector<std::uint8_t> v;
    if (auto res = Codec<std::vector<std::uint8_t>>::read(r, v); !res) return res;
    if (v.size() != N) return invalid_length(v.size(), detail::bytes_expectation(N));
    std::copy(v.begin(), v.end(), out.begin());
    return {};
  }
};

// ---- containers --------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static void write(ValueWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Result<void> read(ValueReader& r, std::optional<T>& out) {
    const Mark m = r.mark();
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind == ItemKind::null || head->kind == ItemKind::undefined) {
      out.reset();
      return {};
    }
    r.reset(m);
    T v{};
    if (auto res = Codec<T>::read(r, v); !res) return res;
    out = std::move(v);
    return {};
  }
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Codec<std::vector<T>> {
  static void write(ValueWriter& w, const std::vector<T>& v) {
    w.begin_array(v.size());
    for (const auto& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
  static Result<void> read(ValueReader& r, std::vector<T>& out) {
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind != ItemKind::array) return r.wrong_type(*head, Expect::sequence);
    out.clear();
    for (;;) {
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) return {};
      T v{};
      if (auto res = Codec<T>::read(r, v); !res) return res;
      out.push_back(std::move(v));
    }
  }
};

// A collection map: keys in any order, a repeated key keeps the later value.
template <class K, class V, class Cmp>
struct Codec<std::map<K, V, Cmp>> {
  static void write(ValueWriter& w, const std::map<K, V, Cmp>& m) {
    w.begin_map(m.size());
    for (const auto& [k, v] : m) {
      Codec<K>::write_key(w, k);
      Codec<V>::write(w, v);
    }
    w.end_map();
  }
  static Result<void> read(ValueReader& r, std::map<K, V, Cmp>& out) {
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind != ItemKind::map) return r.wrong_type(*head, Expect::map);
    out.clear();
    for (;;) {
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) return {};
      auto key = r.next();
      if (!key) return key.error();
      if (key->kind != ItemKind::text) return r.wrong_type(*key, Expect::string);
      K k{};
      if (auto res = Codec<K>::read_key(key->str, k); !res) return res;
      V v{};
      if (auto res = Codec<V>::read(r, v); !res) return res;
      out.insert_or_assign(std::move(k), std::move(v));
    }
  }
};

}  // namespace vhb::codec
