#pragma once
// Entry points: a described value to and from CBOR bytes, JSON text and parsed JSON trees.
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/cbor_reader.hpp"
#include "codec/cbor_writer.hpp"
#include "codec/codec.hpp"
#include "codec/json_reader.hpp"
#include "codec/json_value.hpp"
#include "codec/json_writer.hpp"

namespace vhb::codec {

template <class T>
std::vector<std::uint8_t> to_cbor(const T& v) {
  std::vector<std::uint8_t> out;
  CborWriter w(out);
  Codec<T>::write(w, v);
  return out;
}

// Reads the first CBOR item of `bytes`; what follows it is not looked at.
template <class T>
Result<T> from_cbor(std::span<const std::uint8_t> bytes, CborLimits limits = {}) {
  CborReader r(bytes, limits);
  T v{};
  if (auto res = Codec<T>::read(r, v); !res) return res.error();
  return v;
}

template <class T>
std::string to_json(const T& v, bool pretty = false) {
  std::string out;
  JsonWriter w(out, pretty);
  Codec<T>::write(w, v);
  return out;
}

// Reads a whole JSON text; errors end with " at line L column C".
template <class T>
Result<T> from_json(std::string_view text, JsonLimits limits = {}) {
  JsonReader r(text, limits);
  T v{};
  if (auto res = Codec<T>::read(r, v); !res) return Error::text(res.error().message + r.where());
  return v;
}

// Fails only where a value has no JSON form (a path that is not UTF-8); `out`
// is then null, nothing of the partial tree kept.
template <class T>
Result<void> to_json_value(const T& v, nlohmann::json& out) {
  JsonValueWriter w(out);
  Codec<T>::write(w, v);
  if (w.failure()) {
    w.discard();
    return *w.failure();
  }
  return {};
}

template <class T>
Result<T> from_json_value(const nlohmann::json& value, JsonValueOptions options = {}) {
  JsonValueReader r(value, options);
  T v{};
  if (auto res = Codec<T>::read(r, v); !res) return res.error();
  return v;
}

}  // namespace vhb::codec
