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

struct EnumOptions {
  // A parsed tree may also give a member by its number (its position).
  bool numbered = false;
};

template <class E, std::size_t N>
struct EnumInfo {
  std::string_view type_name;
  std::array<Variant<E>, N> variants;
  std::array<std::string_view, N> names;
  EnumOptions options;
};

template <class E, class... V>
constexpr EnumInfo<E, sizeof...(V)> enumeration(std::string_view type_name, V... v) {
  return {type_name, {v...}, {v.name...}, {}};
}

// An enumeration that a parsed tree may also give by number.
template <class E, class... V>
constexpr EnumInfo<E, sizeof...(V)> numbered_enumeration(std::string_view type_name, V... v) {
  return {type_name, {v...}, {v.name...}, {.numbered = true}};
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

// The forms in which an enumeration's member is read, beyond its name as text.
struct EnumForms {
  static constexpr std::size_t no_fallback = SIZE_MAX;
  // Its number, where the reader gives numbers (a parsed tree).
  bool numbered = false;
  // In the one-member object form, an empty object as the member's value as
  // well as null (values read from buffered content).
  bool empty_object_as_unit = false;
  // A name outside the list selects this position instead of refusing.
  std::size_t fallback = no_fallback;
  // In CBOR, a byte string holding the name as well as a text.
  bool bytes_as_name = false;
};

// Reads one member of the enumeration whose names are `names` (in order):
// a text, the one-member object {"name": null} where the reader gives it, or
// a number as `forms` allows. Gives the member's position.
Result<std::size_t> read_enum_index(ValueReader& r, std::span<const std::string_view> names, EnumForms forms = {});

template <DescribedEnum E, EnumForms F = EnumForms{}>
struct EnumCodec {
  static void write(ValueWriter& w, const E& v) { w.text(wire_name(v)); }
  static Result<void> read(ValueReader& r, E& out) {
    EnumForms forms = F;
    forms.numbered = forms.numbered || EnumTable<E>::info.options.numbered;
    auto index = read_enum_index(r, EnumTable<E>::info.names, forms);
    if (!index) return index.error();
    out = EnumTable<E>::info.variants[*index].value;
    return {};
  }
};

template <DescribedEnum E>
struct Codec<E> : EnumCodec<E> {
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
  // A value equal to its type's default (0, false, empty) is left out on writing.
  bool omit_if_default = false;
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
  using Fields = std::tuple<F...>;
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

// One field of a record as the shared record code sees it: its name and
// presence rules, and its member read and written through the field's codec.
// Records are read and written by one compiled walk over such a table, so
// that a record costs the compiler its fields' codecs and nothing more.
struct FieldSlot {
  std::string_view name;
  bool may_be_missing;      // absent from a map: a default, or none for an optional
  bool default_if_missing;  // absent from the end of an array: a default
  Result<void> (*read)(ValueReader& r, void* record);
  void (*write)(ValueWriter& w, const void* record);
  bool (*omitted)(const void* record);  // null when the field is always written
};

struct RecordSlots {
  std::string_view name;
  RecordOptions options;
  std::span<const FieldSlot> fields;
};

using TooMany = Error (*)(std::uint64_t found, std::size_t fields);

// Reads a record key: a text (or CBOR byte) string of definite length that fits the scratch area.
Result<std::string_view> read_record_key(ValueReader& r);
// "invalid length 4, expected struct Notification with 8 elements" ("with 1 element" for one field).
Error missing_positional(std::uint64_t position, std::string_view record, std::size_t fields);
// "invalid length 10, expected fewer elements in array"
Error too_many_positional(std::uint64_t found, std::size_t fields = 0);

Result<void> read_record(ValueReader& r, void* out, const RecordSlots& record);
Result<void> read_record_members(ValueReader& r, void* out, const RecordSlots& record);
Result<void> read_record_positional(ValueReader& r, void* out, const RecordSlots& record, TooMany too_many);
std::size_t record_member_count(const void* v, const RecordSlots& record);
void write_record_members(ValueWriter& w, const void* v, const RecordSlots& record, bool keep_omitted = false);

}  // namespace detail

// ---- walking containers whose head was read -------------------------------------

// Each member's key of a map whose head was read, handed to `on_member`,
// which reads or skips the member's value. Stops at the first refusal.
template <class OnMember>
Result<void> for_each_member(ValueReader& r, OnMember&& on_member) {
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return {};
    auto key = detail::read_record_key(r);
    if (!key) return key.error();
    if (auto res = on_member(*key); !res) return res;
  }
}

// The one member named `name` of a map whose head was read, wherever it
// stands, read by `read`; the others are skipped. A map without it, or with
// it twice, is refused. (The tag of an internally tagged union.)
template <class Read>
Result<void> read_tag_member(ValueReader& r, std::string_view name, Read&& read) {
  bool seen = false;
  auto walked = for_each_member(r, [&](std::string_view key) -> Result<void> {
    if (key != name) return r.skip();
    if (seen) return duplicate_field(name);
    seen = true;
    return read(r);
  });
  if (!walked) return walked;
  if (!seen) return missing_field(name);
  return {};
}

// Skips what is left of a container whose head was read; gives how many entries that was.
Result<std::uint64_t> skip_remaining(ValueReader& r);

template <DescribedRecord T>
struct Codec<T> {
  static constexpr auto info = codec_record(tag<T>{});
  static constexpr std::size_t N = decltype(info)::size;
  static_assert(N <= 64, "a record's fields are counted in 64 bits");

  static void write(ValueWriter& w, const T& v) {
    w.begin_map(member_count(v));
    write_members(w, v);
    w.end_map();
  }

  // A map, or where the record allows it an array of its fields in order.
  static Result<void> read(ValueReader& r, T& out) { return detail::read_record(r, &out, slots); }

  // The parts of the map form, for records that travel beside other members
  // (a tag in front of a variant's fields).
  static std::size_t member_count(const T& v) { return detail::record_member_count(&v, slots); }
  static void write_members(ValueWriter& w, const T& v) { detail::write_record_members(w, &v, slots); }

  // The members of a map whose head was read: keys in any order, unknown ones
  // skipped; after the last, the first missing field in declaration order.
  static Result<void> read_members(ValueReader& r, T& out) { return detail::read_record_members(r, &out, slots); }

  // The elements of an array whose head was read, in field order. When the
  // array ends, the remaining fields keep their defaults; the first without a
  // default refuses, named by its position. Elements beyond the fields are
  // refused by `too_many` with their count.
  static Result<void> read_positional(ValueReader& r, T& out, detail::TooMany too_many = detail::too_many_positional) {
    return detail::read_record_positional(r, &out, slots, too_many);
  }

  // The map form with every field written, those left out when absent as null.
  static void write_every_member(ValueWriter& w, const T& v) {
    w.begin_map(N);
    detail::write_record_members(w, &v, slots, /*keep_omitted=*/true);
    w.end_map();
  }

 private:
  template <std::size_t I>
  static Result<void> read_field(ValueReader& r, void* out) {
    return std::tuple_element_t<I, typename decltype(info)::Fields>::codec::read(
        r, static_cast<T*>(out)->*std::get<I>(info.fields).member);
  }
  template <std::size_t I>
  static void write_field(ValueWriter& w, const void* v) {
    std::tuple_element_t<I, typename decltype(info)::Fields>::codec::write(
        w, static_cast<const T*>(v)->*std::get<I>(info.fields).member);
  }
  template <std::size_t I>
  static bool field_omitted(const void* v) {
    return !(static_cast<const T*>(v)->*std::get<I>(info.fields).member).has_value();
  }

  template <std::size_t I>
  static bool field_at_default(const void* v) {
    using M = typename std::tuple_element_t<I, typename decltype(info)::Fields>::member_type;
    return static_cast<const T*>(v)->*std::get<I>(info.fields).member == M{};
  }

  template <std::size_t I>
  static constexpr detail::FieldSlot slot() {
    const auto& f = std::get<I>(info.fields);
    constexpr bool optional =
        is_optional<typename std::tuple_element_t<I, typename decltype(info)::Fields>::member_type>::value;
    bool (*omitted)(const void*) = nullptr;
    if constexpr (optional) {
      if (f.options.omit_if_none) omitted = &field_omitted<I>;
    } else if constexpr (std::get<I>(info.fields).options.omit_if_default) {
      omitted = &field_at_default<I>;
    }
    return {
        f.name, f.options.default_if_missing || optional, f.options.default_if_missing, &read_field<I>, &write_field<I>,
        omitted};
  }

  template <std::size_t... I>
  static constexpr std::array<detail::FieldSlot, N> field_slots(std::index_sequence<I...>) {
    return {slot<I>()...};
  }

  static constexpr std::array<detail::FieldSlot, N> fields = field_slots(std::make_index_sequence<N>{});
  static constexpr detail::RecordSlots slots{info.name, info.options, fields};
};

// A record whose description leaves a field out when absent, written where
// that field is always present (null when absent); read as the record is.
template <DescribedRecord T>
struct EveryKeyOf {
  static void write(ValueWriter& w, const T& v) { Codec<T>::write_every_member(w, v); }
  static Result<void> read(ValueReader& r, T& out) { return Codec<T>::read(r, out); }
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
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char32_t>)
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
      auto v =
          detail::read_signed(r, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), detail::int_name<I>());
      if (!v) return v.error();
      out = static_cast<I>(*v);
    }
    return {};
  }
};

// One Unicode scalar value, travelling as a text of exactly that character.
template <>
struct Codec<char32_t> {
  static void write(ValueWriter& w, const char32_t& v);
  static Result<void> read(ValueReader& r, char32_t& out);
};

// The machine word, read like u64 and named "usize" in refusals.
struct UsizeCodec {
  static void write(ValueWriter& w, const std::uint64_t& v) { w.uint(v); }
  static Result<void> read(ValueReader& r, std::uint64_t& out) {
    auto v = detail::read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!v) return v.error();
    out = *v;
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

// A 32-bit float travels as its exact 64-bit value (0.1f as 0.10000000149011612),
// never rounded to a shorter decimal; it is read as a double narrowed to float.
template <>
struct Codec<float> {
  static void write(ValueWriter& w, const float& v) { w.real(static_cast<double>(v)); }
  static Result<void> read(ValueReader& r, float& out);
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

// Bytes read without a copy where the input holds them as one definite CBOR
// byte string: `view` then points into the input and is valid while the
// input is. Every other form the vector reader takes is copied into `owned`
// and viewed there. Moving keeps the view valid; copying is not offered.
struct BorrowedBytes {
  std::span<const std::uint8_t> view;
  std::vector<std::uint8_t> owned;

  BorrowedBytes() = default;
  BorrowedBytes(BorrowedBytes&&) noexcept = default;
  BorrowedBytes& operator=(BorrowedBytes&&) noexcept = default;
};

template <>
struct Codec<BorrowedBytes> {
  static void write(ValueWriter& w, const BorrowedBytes& v) { w.bytes(v.view); }
  static Result<void> read(ValueReader& r, BorrowedBytes& out);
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

// An optional read and written by the codec C of its value: null is none.
template <class C>
struct OptionalOf {
  template <class T>
  static void write(ValueWriter& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
  template <class T>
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
    if (auto res = C::read(r, v); !res) return res;
    out = std::move(v);
    return {};
  }
};

// A list whose elements the codec C reads and writes.
template <class C>
struct ListOf {
  template <class T>
  static void write(ValueWriter& w, const std::vector<T>& v) {
    w.begin_array(v.size());
    for (const auto& x : v) C::write(w, x);
    w.end_array();
  }
  template <class T>
  static Result<void> read(ValueReader& r, std::vector<T>& out) {
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind != ItemKind::array) return r.wrong_type(*head, Expect::sequence);
    out.clear();
    // JSON gives the real count; a CBOR head only claims one.
    if (head->size && r.format() != Format::cbor) out.reserve(*head->size);
    for (;;) {
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) return {};
      if (auto res = C::read(r, out.emplace_back()); !res) return res;
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Codec<std::vector<T>> : ListOf<Codec<T>> {};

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
