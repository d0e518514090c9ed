// The request as JSON, from the same descriptions that read it.
#include <nlohmann/json.hpp>

#include "agent/request.hpp"
#include "codec/json_value.hpp"

namespace vhb::agent {

namespace {

template <std::size_t I>
void write_params(codec::ValueWriter& w, const RequestValue& v) {
  using P = std::variant_alternative_t<I, RequestValue>;
  // A method whose params are no described record writes nothing here, not even a null "params".
  if constexpr (codec::DescribedRecord<P>) {
    w.key("params");
    codec::Codec<P>::write(w, *std::get_if<I>(&v));
  }
}

template <std::size_t... I>
constexpr auto params_writers(std::index_sequence<I...>) {
  using Writer = void (*)(codec::ValueWriter&, const RequestValue&);
  return std::array<Writer, sizeof...(I)>{&write_params<I>...};
}

constexpr auto kWriters = params_writers(std::make_index_sequence<kMethodCount>{});

}  // namespace

codec::Result<nlohmann::json> Request::serialize() const {
  nlohmann::json out;
  codec::JsonValueWriter w(out);
  // The size goes out before the members: 1 for "method" alone, 2 with "params". So is_unit_method
  // has to agree with the DescribedRecord test in write_params.
  w.begin_map(is_unit_method(method_index()) ? 1 : 2);
  w.key("method");
  w.text(method_name());
  kWriters[method_index()](w, value);
  w.end_map();
  if (w.failure()) return *w.failure();
  return out;
}

}  // namespace vhb::agent
