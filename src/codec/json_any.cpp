/*
 * Copies a JSON tree into a ValueWriter and builds one back from a ValueReader. Both directions
 * recurse: a container opens, each entry goes through the same function, and the container closes.
 * When reading, next() yields a scalar or opens a container, and has_next() is asked before each
 * entry until it answers false. The first error ends the whole read and may leave a partly filled
 * tree in the output.
 */
#include "codec/json_any.hpp"

#include <nlohmann/json.hpp>

namespace vhb::codec {

void Codec<nlohmann::json>::write(ValueWriter& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: w.null(); return;
    case T::boolean: w.boolean(v.get<bool>()); return;
    case T::number_unsigned: w.uint(v.get<std::uint64_t>()); return;
    case T::number_integer: w.sint(v.get<std::int64_t>()); return;
    case T::number_float: w.real(v.get<double>()); return;
    case T::string: w.text(v.get_ref<const std::string&>()); return;
    case T::binary: w.bytes(v.get_binary()); return;
    case T::array:
      w.begin_array(v.size());
      for (const auto& x : v) write(w, x);
      w.end_array();
      return;
    case T::object:
      w.begin_map(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write(w, it.value());
      }
      w.end_map();
      return;
  }
}

// Depth is bounded by the reader's own nesting limit, which counts every
// container handed out by next().
Result<void> Codec<nlohmann::json>::read(ValueReader& r, nlohmann::json& out) {
  auto item = r.next();
  if (!item) return item.error();
  switch (item->kind) {
    case ItemKind::unsigned_int: out = item->uint; return {};
    case ItemKind::negative_int:
      // The item holds -1 - value, so 4 stands for -5 and INT64_MAX for INT64_MIN. Anything larger
      // lies below the int64 range and becomes a double, which may round.
      if (item->uint <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = -1 - static_cast<std::int64_t>(item->uint);
      } else {
        out = -1.0 - static_cast<double>(item->uint);
      }
      return {};
    case ItemKind::floating: out = item->real; return {};
    case ItemKind::boolean: out = item->boolean; return {};
    case ItemKind::null:
    case ItemKind::undefined: out = nullptr; return {};
    case ItemKind::text: out = std::string(item->str); return {};
    case ItemKind::bytes:
      out = nlohmann::json::binary_t(std::vector<std::uint8_t>(item->str.begin(), item->str.end()));
      return {};
    case ItemKind::array: {
      out = nlohmann::json::array();
      for (;;) {
        auto more = r.has_next();
        if (!more) return more.error();
        // With the JSON readers, the false answer is also what steps out of the array, so the loop
        // must run until it comes.
        if (!*more) return {};
        nlohmann::json element;
        if (auto res = read(r, element); !res) return res;
        out.push_back(std::move(element));
      }
    }
    case ItemKind::map: {
      out = nlohmann::json::object();
      for (;;) {
        auto more = r.has_next();
        if (!more) return more.error();
        if (!*more) return {};
        auto key = r.next();
        if (!key) return key.error();
        if (key->kind != ItemKind::text) return r.wrong_type(*key, Expect::key);
        std::string name(key->str);
        nlohmann::json value;
        if (auto res = read(r, value); !res) return res;
        // Assigning replaces an earlier value under the same name, where an insert would keep the
        // first: "a" given as 1 and then 2 ends as 2.
        out[std::move(name)] = std::move(value);
      }
    }
  }
  return r.wrong_type(*item, Expect::unit);
}

}  // namespace vhb::codec
