#pragma once
// The outcome of a completed send of files. In JSON all six keys are always
// present; written as a JSON value its keys come out in byte order. A saved
// path without a text form fails the whole record's writing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/path.hpp"

namespace vhb::transfer {

struct TransferSummary {
  std::string transfer_id{};
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t resumed_bytes = 0;  // bytes the receiver already held
  std::uint64_t elapsed_ms = 0;
  std::vector<std::filesystem::path> saved_paths{};  // where the receiver saved the files

  bool operator==(const TransferSummary&) const = default;
};

constexpr auto codec_record(codec::tag<TransferSummary>) {
  return codec::record<TransferSummary>(
      "TransferSummary", codec::field("transfer_id", &TransferSummary::transfer_id),
      codec::field("files", &TransferSummary::files), codec::field("bytes", &TransferSummary::bytes),
      codec::field("resumed_bytes", &TransferSummary::resumed_bytes),
      codec::field("elapsed_ms", &TransferSummary::elapsed_ms),
      codec::field("saved_paths", &TransferSummary::saved_paths));
}

}  // namespace vhb::transfer
