/*
 * Holds a snapshot of a transfer's counters as a plain value and describes it to the codec.
 */
#pragma once
// One progress report of a running transfer, on either side.
#include <cstdint>
#include <string>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "transfer/transfer_direction.hpp"

namespace vhb::transfer {

struct TransferProgress {
  std::string transfer_id{};
  TransferDirection direction = TransferDirection::send;
  identity::DeviceId peer{};
  std::string current_file{};  // joined relative path of the file in hand
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  // The sender starts its tracker with bytes_done and resumed_from both at what the receiver
  // already holds: 3 chunks of 1,048,576 bytes make both begin at 3,145,728.
  std::uint64_t resumed_from = 0;
  double bytes_per_sec = 0.0;

  // Compares the rate exactly, as a double, so a NaN there makes a report unequal even to itself.
  bool operator==(const TransferProgress&) const = default;
};

// No field has options here, so none is marked as optional or left out at its default.
constexpr auto codec_record(codec::tag<TransferProgress>) {
  return codec::record<TransferProgress>(
      "TransferProgress", codec::field("transfer_id", &TransferProgress::transfer_id),
      codec::field("direction", &TransferProgress::direction), codec::field("peer", &TransferProgress::peer),
      codec::field("current_file", &TransferProgress::current_file),
      codec::field("files_done", &TransferProgress::files_done),
      codec::field("files_total", &TransferProgress::files_total),
      codec::field("bytes_done", &TransferProgress::bytes_done),
      codec::field("bytes_total", &TransferProgress::bytes_total),
      codec::field("resumed_from", &TransferProgress::resumed_from),
      codec::field("bytes_per_sec", &TransferProgress::bytes_per_sec));
}

}  // namespace vhb::transfer
