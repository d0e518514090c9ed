#pragma once
// What the receive loop knows of each file of an inbound transfer while it
// runs: the chunks it still waits for, those it got, and where the file is
// on its way to the disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "transfer/chunk_set.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {

struct InboundFileState {
  std::optional<WireHash> expected_hash{};  // from the file's end frame
  std::uint64_t first_chunk = 0;            // chunks on disk at the start; sent again they are refused
  ChunkSet received{};                      // chunks of this transfer, watermark at first_chunk
  std::uint64_t remaining = 0;              // chunks still to come
  bool opened = false;                      // the disk writer opened its part file
  bool finishing = false;                   // the disk writer was told to finish it
  bool arrived_small = false;               // it came whole

  bool operator==(const InboundFileState&) const = default;
};

// One state per manifest file from the journal's counts of leading chunks on
// disk (a missing count is 0); `remaining` never wraps below 0.
std::vector<InboundFileState> build_inbound_file_states(const TransferManifest& manifest,
                                                        std::span<const std::uint64_t> chunks_done);

// The part file of file `index` in the journal folder: "<index>.part".
std::filesystem::path part_file_path(const std::filesystem::path& journal_dir, std::uint32_t index);

}  // namespace vhb::transfer
