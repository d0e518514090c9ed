/*
 * Builds the starting state of each file from the manifest and the counts of chunks already on
 * disk, and names the part files.
 */
#include "transfer/inbound_file_state.hpp"

#include <string>

namespace vhb::transfer {

std::vector<InboundFileState> build_inbound_file_states(const TransferManifest& manifest,
                                                        std::span<const std::uint64_t> chunks_done) {
  std::vector<InboundFileState> states;
  states.reserve(manifest.files.size());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const std::uint64_t done = i < chunks_done.size() ? chunks_done[i] : 0;
    const std::uint64_t count = chunk_count(manifest.files[i].size, manifest.chunk_size);
    InboundFileState s;
    s.first_chunk = done;
    s.received = ChunkSet(done);
    // With 10 chunks and 4 done, 6 remain; a count of 12 done gives 0, where unsigned subtraction
    // would wrap to a huge number.
    s.remaining = count > done ? count - done : 0;
    states.push_back(std::move(s));
  }
  return states;
}

std::filesystem::path part_file_path(const std::filesystem::path& journal_dir, std::uint32_t index) {
  return journal_dir / (std::to_string(index) + ".part");
}

}  // namespace vhb::transfer
