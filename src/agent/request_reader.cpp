// The envelope is read by hand: it is an object whose "method" names the
// params beside it, or the array [method, params], which no record
// description expresses. The params are read by their descriptions.
#include <fmt/format.h>

#include "agent/request.hpp"
#include "codec/json_value.hpp"

namespace vhb::agent {

namespace {

using codec::ItemKind;
using codec::Result;
using codec::ValueReader;

constexpr std::string_view kRequestForm = "adjacently tagged enum Request";

// The params of a method without params: null (absence is the envelope's business).
Result<void> read_unit_params(ValueReader& r, std::string_view variant) {
  auto item = r.next();
  if (!item) return item.error();
  if (item->kind == ItemKind::null) return {};
  return codec::invalid_type(codec::describe(*item), fmt::format("unit variant Request::{}", variant));
}

template <std::size_t I>
Result<void> read_params(ValueReader& r, RequestValue& out) {
  using P = std::variant_alternative_t<I, RequestValue>;
  auto& params = out.emplace<I>();
  if constexpr (codec::DescribedRecord<P>) {
    return codec::Codec<P>::read(r, params);
  } else {
    return read_unit_params(r, P::variant);
  }
}

template <std::size_t I>
void make_unit(RequestValue& out) {
  out.emplace<I>();
}

struct ParamsTable {
  using Reader = Result<void> (*)(ValueReader&, RequestValue&);
  using Maker = void (*)(RequestValue&);
  std::array<Reader, kMethodCount> read;
  std::array<Maker, kMethodCount> make;
};

template <std::size_t... I>
constexpr ParamsTable params_table(std::index_sequence<I...>) {
  return {{&read_params<I>...}, {&make_unit<I>...}};
}

constexpr ParamsTable kParams = params_table(std::make_index_sequence<kMethodCount>{});

// {"method": ..., "params": ...}: keys come sorted, so "method" is known
// before "params"; other keys are skipped.
Result<void> read_object_form(ValueReader& r, RequestValue& out) {
  std::optional<std::size_t> method;
  bool params = false;
  auto walked = codec::for_each_member(r, [&](std::string_view key) -> Result<void> {
    if (key == "method") {
      // A name, or {"name": null}.
      auto index = codec::read_enum_index(r, method_names());
      if (!index) return index.error();
      method = *index;
      return {};
    }
    if (key == "params" && method) {
      params = true;
      return kParams.read[*method](r, out);
    }
    return r.skip();
  });
  if (!walked) return walked;
  if (!method) return codec::missing_field("method");
  if (params) return {};
  if (!is_unit_method(*method)) return codec::missing_field("params");
  kParams.make[*method](out);
  return {};
}

// [method, params]
Result<void> read_array_form(ValueReader& r, RequestValue& out) {
  auto more = r.has_next();
  if (!more) return more.error();
  if (!*more) return codec::invalid_length(0, kRequestForm);
  auto name = r.next();
  if (!name) return name.error();
  if (name->kind != ItemKind::text) return codec::invalid_type(codec::describe(*name), "variant identifier");
  auto method = read_request_method(name->str);
  if (!method) return method.error();
  more = r.has_next();
  if (!more) return more.error();
  if (!*more) return codec::invalid_length(1, kRequestForm);
  if (auto res = kParams.read[*method](r, out); !res) return res;
  auto extra = codec::skip_remaining(r);
  if (!extra) return extra.error();
  if (*extra > 0) return codec::invalid_length(2 + *extra, "fewer elements in array");
  return {};
}

}  // namespace

Result<Request> read_request(const nlohmann::json& value, Entry entry) {
  codec::JsonValueReader r(value, {.fallback_takes_values = entry == Entry::ipc});
  Request request;
  auto head = r.next();
  if (!head) return head.error();
  Result<void> res;
  if (head->kind == ItemKind::map) {
    res = read_object_form(r, request.value);
  } else if (head->kind == ItemKind::array) {
    res = read_array_form(r, request.value);
  } else {
    res = codec::invalid_type(codec::describe(*head), kRequestForm);
  }
  if (!res) return res.error();
  return request;
}

}  // namespace vhb::agent
