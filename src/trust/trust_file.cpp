/*
 * Converts the persisted devices to JSON text and back through the codec.
 */
#include "trust/trust_file.hpp"

#include "codec/api.hpp"
#include "codec/text.hpp"

namespace vhb::trust {

std::string Persisted::serialize() const {
  std::string out;
  out.reserve(128);
  // Appends to out, which must therefore be declared before the writer and outlive it.
  codec::JsonWriter writer(out, /*pretty=*/true);
  codec::Codec<Persisted>::write(writer, *this);
  return out;
}

codec::Result<Persisted> Persisted::deserialize(std::span<const std::uint8_t> file) {
  return codec::from_json<Persisted>(codec::as_text(file), codec::JsonLimits{.max_depth = kTrustFileMaxDepth});
}

}  // namespace vhb::trust
