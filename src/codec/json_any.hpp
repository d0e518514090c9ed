#pragma once
// A member that holds any JSON value (free-form details chosen by the caller).
// Written as the value it holds; read from any form into the matching JSON
// kind. Objects keep their keys sorted and a repeated key keeps its last value,
// as a parsed tree does.
#include <nlohmann/json_fwd.hpp>

#include "codec/codec.hpp"

namespace vhb::codec {

template <>
struct Codec<nlohmann::json> {
  static void write(ValueWriter& w, const nlohmann::json& v);
  static Result<void> read(ValueReader& r, nlohmann::json& out);
};

}  // namespace vhb::codec
