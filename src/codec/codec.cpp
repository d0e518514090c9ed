/*
 * Reads enumerations, records, numbers, text and bytes from a ValueReader, whatever format lies
 * behind it, and writes record members back. The templates in the header reduce a type to a table
 * of names and function pointers, and the functions here walk that table. A read takes one item
 * with next(); for a container it then asks has_next() before each child until the answer is
 * false, which is also what leaves the container. Errors are returned at once, so a refused read
 * can leave the target partly filled and the reader in the middle of a value.
 */
#include "codec/codec.hpp"

#include <fmt/format.h>

#include "codec/text.hpp"

namespace vhb::codec {

namespace {

// The refusal of a member position past the last: "invalid value: integer
// `17`, expected variant index 0 <= i < 17".
Error bad_variant_index(std::uint64_t index, std::size_t count) {
  return out_of_range(fmt::format("{}", index), fmt::format("variant index 0 <= i < {}", count));
}

// The position found also indexes the variants in EnumInfo, which are built in the same order as
// the names. The fallback is returned unchecked, so it has to be a valid position too.
Result<std::size_t> enum_name_index(std::string_view name, std::span<const std::string_view> names, EnumForms forms) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  if (forms.fallback != EnumForms::no_fallback) return forms.fallback;
  return unknown_variant(name, names);
}

// The one-member object {"name": null}: the member count, then the name, then the value.
Result<std::size_t> read_enum_object(ValueReader& r, const Item& head, std::span<const std::string_view> names,
                                     EnumForms forms) {
  // Where the reader counts first, a wrong size is refused before the name is looked at. Otherwise
  // the walk below finds it, and an unknown name or a bad value in the first member is reported
  // ahead of a surplus second one.
  if (r.enum_object_counted_first() && head.size && *head.size != 1)
    return r.enum_object_not_single(/*empty=*/*head.size == 0);
  auto more = r.has_next();
  if (!more) return more.error();
  if (!*more) return r.enum_object_not_single(/*empty=*/true);
  auto key = r.next();
  if (!key) return key.error();
  // The name is turned into a position before the value is read, because key->str is a view and
  // the reader may reuse the storage behind it.
  auto index = enum_name_index(key->str, names, forms);
  if (!index) return index.error();
  auto value = r.next();
  if (!value) return value.error();
  if (value->kind == ItemKind::map && forms.empty_object_as_unit) {
    // Accepts {"name": {}} as a unit. The false answer also ends the inner map, so the next
    // has_next() speaks of the outer object again.
    auto inner = r.has_next();
    if (!inner) return inner.error();
    if (*inner) return r.wrong_type(*value, Expect::unit);
  } else if (value->kind != ItemKind::null) {
    return r.wrong_type(*value, Expect::unit);
  }
  auto rest = r.has_next();
  if (!rest) return rest.error();
  if (*rest) return r.enum_object_not_single(/*empty=*/false);
  return index;
}

}  // namespace

// The first item's kind picks the form. A form that the options or the reader do not allow breaks
// out of the switch and gets the same refusal as an unsuitable kind.
Result<std::size_t> read_enum_index(ValueReader& r, std::span<const std::string_view> names, EnumForms forms) {
  auto head = r.next();
  if (!head) return head.error();
  switch (head->kind) {
    case ItemKind::text:
      // CBOR names are read into the key scratch area: long or chunked names do not fit.
      if (!head->definite || head->str.size() > r.max_key_size()) return r.wrong_type(*head, Expect::key);
      return enum_name_index(head->str, names, forms);
    case ItemKind::bytes:
      if (!forms.bytes_as_name || r.format() != Format::cbor) break;
      if (!head->definite || head->str.size() > r.max_key_size()) return r.wrong_type(*head, Expect::key);
      return enum_name_index(head->str, names, forms);
    case ItemKind::unsigned_int:
      if (!forms.numbered || !r.enum_by_number()) break;
      // Compared at 64 bits, before the cast to size_t. With three names, 2 is the last number
      // accepted.
      if (head->uint >= names.size()) return bad_variant_index(head->uint, names.size());
      return static_cast<std::size_t>(head->uint);
    case ItemKind::map:
      if (!r.enum_as_object()) break;
      return read_enum_object(r, *head, names, forms);
    default: break;
  }
  return r.enum_wrong_kind(*head);
}

namespace detail {

std::string bytes_expectation(std::size_t n) { return fmt::format("{} bytes", n); }

Result<std::string_view> read_record_key(ValueReader& r) {
  auto key = r.next();
  if (!key) return key.error();
  const bool stringy = key->kind == ItemKind::text || (key->kind == ItemKind::bytes && r.format() == Format::cbor);
  // A key exactly as long as the limit still passes: with the default CborLimits, 4096 bytes are
  // read and 4097 refused.
  if (!stringy || !key->definite || key->str.size() > r.max_key_size()) return r.wrong_type(*key, Expect::key);
  // This is the item's own view, not a copy. The callers here finish with the key before they read
  // the member's value, which may overwrite it.
  return key->str;
}

Error missing_positional(std::uint64_t position, std::string_view record, std::size_t fields) {
  return invalid_length(position, fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s"));
}

// The unnamed parameter is the record's field count. It is there to fit TooMany, whose other
// implementations may want it in their text.
Error too_many_positional(std::uint64_t found, std::size_t) { return invalid_length(found, "fewer elements in array"); }

Result<void> read_record(ValueReader& r, void* out, const RecordSlots& record) {
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind == ItemKind::map) return read_record_members(r, out, record);
  // With positional_json_only set, an array in CBOR falls through to the wrong-type refusal, just
  // as for a record that is not positional at all.
  if (head->kind == ItemKind::array && record.options.positional &&
      !(record.options.positional_json_only && r.format() == Format::cbor))
    return read_record_positional(r, out, record, too_many_positional);
  return r.wrong_type(*head, Expect::record, record.name);
}

// `out` must point to the record type the slots were built for, since each slot's read casts it
// back without a check.
Result<void> read_record_members(ValueReader& r, void* out, const RecordSlots& record) {
  // Records have a handful of fields; a bit per field is plenty.
  std::uint64_t seen = 0;
  const std::size_t n = record.fields.size();
  auto walked = for_each_member(r, [&](std::string_view key) -> Result<void> {
    std::size_t idx = 0;
    while (idx < n && record.fields[idx].name != key) ++idx;
    // Leaves before any bit is set, so a repeated unknown key is not refused.
    if (idx == n) return r.skip();
    // Codec asserts at most 64 fields, which keeps the shift in range. A repeat is refused before
    // its value is read, so the first value stays in place.
    if (seen & (std::uint64_t{1} << idx)) return duplicate_field(key);
    seen |= std::uint64_t{1} << idx;
    return record.fields[idx].read(r, out);
  });
  if (!walked) return walked;
  // Reached only when the whole map was walked without an error. Fields that may be missing are
  // not touched, so `out` should arrive holding its defaults.
  for (std::size_t i = 0; i < n; ++i)
    if (!(seen & (std::uint64_t{1} << i)) && !record.fields[i].may_be_missing)
      return missing_field(record.fields[i].name);
  return {};
}

Result<void> read_record_positional(ValueReader& r, void* out, const RecordSlots& record, TooMany too_many) {
  const std::size_t n = record.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto more = r.has_next();
    if (!more) return more.error();
    // The rule is stricter than for maps: default_if_missing counts here, not may_be_missing, so
    // an optional without that option must be present. The refusal names the field's position: if
    // two of four elements came and field 2 has a default but field 3 has none, it reports 3.
    if (!*more) {
      // The array ended: the rest keep their defaults, up to the first field without one.
      for (std::size_t j = i; j < n; ++j)
        if (!record.fields[j].default_if_missing) return missing_positional(j, record.name, n);
      return {};
    }
    if (auto res = record.fields[i].read(r, out); !res) return res.error();
  }
  // Needed even when nothing is left over, because it takes the has_next() that ends the array.
  // Five elements for three fields give *extra = 2 and a reported total of 5.
  auto extra = skip_remaining(r);
  if (!extra) return extra.error();
  if (*extra > 0) return too_many(n + *extra, n);
  return {};
}

// Must apply the same omission test as write_record_members: the count goes into the map's head,
// and CBOR has no end mark to correct it.
std::size_t record_member_count(const void* v, const RecordSlots& record) {
  std::size_t count = 0;
  for (const auto& f : record.fields)
    if (!f.omitted || !f.omitted(v)) ++count;
  return count;
}

void write_record_members(ValueWriter& w, const void* v, const RecordSlots& record, bool keep_omitted) {
  for (const auto& f : record.fields) {
    // With keep_omitted the caller has to announce all the fields, as write_every_member does with
    // N. An empty optional then becomes null through its own codec.
    if (!keep_omitted && f.omitted && f.omitted(v)) continue;
    w.key(f.name);
    f.write(w, v);
  }
}

// The caller sets the width through `max` and its name through `type`: 300 read with a max of 255
// is refused as out of range for u8. The reader itself words the refusal of a negative number.
Result<std::uint64_t> read_unsigned(ValueReader& r, std::uint64_t max, std::string_view type) {
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::unsigned_int:
      if (item->uint > max) return out_of_range(integer_text(*item), type);
      return item->uint;
    case ItemKind::negative_int: return r.negative_for_unsigned(*item, type);
    default: return r.wrong_type(*item, Expect::integer, type);
  }
}

// Expects min below zero and max at or above it, since both limits are compared as unsigned
// numbers.
Result<std::int64_t> read_signed(ValueReader& r, std::int64_t min, std::int64_t max, std::string_view type) {
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::unsigned_int:
      if (item->uint > static_cast<std::uint64_t>(max)) return out_of_range(integer_text(*item), type);
      return static_cast<std::int64_t>(item->uint);
    case ItemKind::negative_int: {
      // value = -1 - uint
      if (item->uint > static_cast<std::uint64_t>(-(min + 1))) return out_of_range(integer_text(*item), type);
      return -1 - static_cast<std::int64_t>(item->uint);
    }
    default: return r.wrong_type(*item, Expect::integer, type);
  }
}

}  // namespace detail

Result<std::uint64_t> skip_remaining(ValueReader& r) {
  std::uint64_t n = 0;
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return n;
    if (auto s = r.skip(); !s) return s.error();
    ++n;
  }
}

Result<void> Codec<bool>::read(ValueReader& r, bool& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::boolean) return r.wrong_type(*item, Expect::boolean);
  out = item->boolean;
  return {};
}

void Codec<char32_t>::write(ValueWriter& w, const char32_t& v) {
  std::string text;
  append_utf8(text, v);
  w.text(text);
}

Result<void> Codec<char32_t>::read(ValueReader& r, char32_t& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::text) return r.wrong_type(*item, Expect::character);
  const auto chars = decode_utf8(item->str);
  // Counts code points, not visible characters, so a letter followed by a combining accent is
  // refused, as is an empty text. Validity is a separate test because a count of one does not
  // prove it.
  if (chars.size() != 1 || !is_valid_utf8(item->str)) return invalid_value(describe(*item), "a character");
  out = chars[0];
  return {};
}

Result<void> Codec<double>::read(ValueReader& r, double& out) {
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::floating: out = item->real; return {};
    case ItemKind::unsigned_int: out = static_cast<double>(item->uint); return {};
    // The item stands for -1 - uint. Working in double avoids the overflow an int64 would meet for
    // large values; integers beyond 2^53 may be rounded.
    case ItemKind::negative_int: out = -1.0 - static_cast<double>(item->uint); return {};
    default: return r.wrong_type(*item, Expect::floating);
  }
}

Result<void> Codec<float>::read(ValueReader& r, float& out) {
  double wide = 0;
  if (auto res = Codec<double>::read(r, wide); !res) return res;
  out = static_cast<float>(wide);
  return {};
}

Result<void> Codec<std::string>::read(ValueReader& r, std::string& out) {
  auto item = r.next();
  if (!item) return item.error();
  // Byte strings are refused here even in CBOR, unlike record keys, which may be either.
  if (item->kind != ItemKind::text) return r.wrong_type(*item, Expect::string);
  out.assign(item->str);
  return {};
}

namespace {

// The rest of a bytes value whose first item is `item`.
Result<void> read_bytes_item(ValueReader& r, const Item& item, std::vector<std::uint8_t>& out) {
  if (item.kind == ItemKind::bytes) {
    // As bytes, not chars: one copy of the whole string rather than a
    // conversion of each element (file contents come this way).
    const auto* first = reinterpret_cast<const std::uint8_t*>(item.str.data());
    out.assign(first, first + item.str.size());
    return {};
  }
  if (item.kind != ItemKind::array) return r.wrong_type(item, Expect::bytes);
  // Elements are appended below, so old contents must go first. A refusal halfway leaves the
  // elements read so far.
  out.clear();
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return {};
    // The limit makes 256 an error instead of letting the cast wrap it to 0.
    auto b = detail::read_unsigned(r, 255, "u8");
    if (!b) return b.error();
    out.push_back(static_cast<std::uint8_t>(*b));
  }
}

}  // namespace

Result<void> Codec<std::vector<std::uint8_t>>::read(ValueReader& r, std::vector<std::uint8_t>& out) {
  auto item = r.next();
  if (!item) return item.error();
  return read_bytes_item(r, *item, out);
}

Result<void> Codec<BorrowedBytes>::read(ValueReader& r, BorrowedBytes& out) {
  auto item = r.next();
  if (!item) return item.error();
  // Only a definite CBOR string lies in the input as it is; an indefinite
  // one is joined in the reader's own scratch space.
  if (item->kind == ItemKind::bytes && item->definite && r.format() == Format::cbor) {
    out.owned.clear();
    out.view = std::span(reinterpret_cast<const std::uint8_t*>(item->str.data()), item->str.size());
    return {};
  }
  auto read = read_bytes_item(r, *item, out.owned);
  // Set after the read, because filling `owned` may move its storage. It is set on failure too, so
  // the view does not keep pointing at a freed buffer.
  out.view = out.owned;
  return read;
}

}  // namespace vhb::codec
