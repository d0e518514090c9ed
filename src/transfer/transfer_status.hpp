/*
 * Holds the end states of a transfer and the compile-time table that gives the codec two texts for
 * each, so a new state needs its own entry there.
 */
#pragma once
// How a recorded transfer ended.
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::transfer {

enum class TransferStatus : std::uint8_t { done, failed, cancelled };

constexpr auto codec_enum(codec::tag<TransferStatus>) {
  return codec::enumeration<TransferStatus>("TransferStatus", codec::variant(TransferStatus::done, "done", "Done"),
                                            codec::variant(TransferStatus::failed, "failed", "Failed"),
                                            codec::variant(TransferStatus::cancelled, "cancelled", "Cancelled"));
}

}  // namespace vhb::transfer
