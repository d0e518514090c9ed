#include "codec/codec.hpp"

#include <fmt/format.h>

namespace vhb::codec {

Error bad_variant_index(std::uint64_t index, std::size_t count) {
  return out_of_range(fmt::format("{}", index), fmt::format("variant index 0 <= i < {}", count));
}

Result<EnumToken> read_enum_token(ValueReader& r) {
  auto head = r.next();
  if (!head) return head.error();
  EnumToken t;
  switch (head->kind) {
    case ItemKind::text:
      // CBOR names are read into the key scratch area: long or chunked names do not fit.
      if (!head->definite || head->str.size() > r.max_key_size()) return r.wrong_type(*head, Expect::key);
      t.name.assign(head->str);
      return t;
    case ItemKind::unsigned_int:
      if (!r.enum_by_number()) break;
      t.index = head->uint;
      return t;
    case ItemKind::map: {
      if (!r.enum_as_object()) break;
      // {"name": null}
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) return r.enum_object_not_single(/*empty=*/true);
      auto key = r.next();
      if (!key) return key.error();
      t.name.assign(key->str);
      auto value = r.next();
      if (!value) return value.error();
      if (value->kind != ItemKind::null) {
        if (value->kind == ItemKind::map || value->kind == ItemKind::array) (void)r.has_next();
        return r.wrong_type(*value, Expect::unit);
      }
      auto rest = r.has_next();
      if (!rest) return rest.error();
      if (*rest) return r.enum_object_not_single(/*empty=*/false);
      return t;
    }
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
  if (!stringy || !key->definite || key->str.size() > r.max_key_size()) return r.wrong_type(*key, Expect::key);
  return key->str;
}

Error missing_positional(ValueReader&, std::uint64_t found, std::string_view record, std::size_t fields) {
  return invalid_length(found, fmt::format("struct {} with {} elements", record, fields));
}

Error too_many_positional(std::uint64_t found) { return invalid_length(found, "fewer elements in array"); }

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

Result<void> Codec<bool>::read(ValueReader& r, bool& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::boolean) return r.wrong_type(*item, Expect::boolean);
  out = item->boolean;
  return {};
}

Result<void> Codec<double>::read(ValueReader& r, double& out) {
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::floating: out = item->real; return {};
    case ItemKind::unsigned_int: out = static_cast<double>(item->uint); return {};
    case ItemKind::negative_int: out = -1.0 - static_cast<double>(item->uint); return {};
    default: return r.wrong_type(*item, Expect::floating);
  }
}

Result<void> Codec<std::string>::read(ValueReader& r, std::string& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind != ItemKind::text) return r.wrong_type(*item, Expect::string);
  out.assign(item->str);
  return {};
}

Result<void> Codec<std::vector<std::uint8_t>>::read(ValueReader& r, std::vector<std::uint8_t>& out) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind == ItemKind::bytes) {
    out.assign(item->str.begin(), item->str.end());
    return {};
  }
  if (item->kind != ItemKind::array) return r.wrong_type(*item, Expect::bytes);
  out.clear();
  for (;;) {
    auto more = r.has_next();
    if (!more) return more.error();
    if (!*more) return {};
    auto b = detail::read_unsigned(r, 255, "u8");
    if (!b) return b.error();
    out.push_back(static_cast<std::uint8_t>(*b));
  }
}

}  // namespace vhb::codec
