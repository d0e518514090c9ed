#pragma once
// The reader of one lane of an incoming transfer (lane 0 is the stream that
// carried the offer, extra lanes follow). It turns the lane's envelopes into
// frames for the receive loop, in the lane's order: payloads decoded and
// checked against the manifest, chunk data decompressed and its hash
// verified, small files marked good or bad. Decoding and hashing run on a
// serial lane of the worker pool, so a lane stays in order and the network
// thread never hashes.
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/envelope.hpp"
#include "rt/bytes.hpp"
#include "rt/mpsc.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session_stream.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {

struct InboundFrame {
  enum class Kind : std::uint8_t { Chunk, End, Small, Complete, Cancelled, LaneEnded, Failed };
  Kind kind = Kind::Cancelled;
  std::uint32_t file = 0;
  std::uint64_t index = 0;  // Chunk
  rt::Bytes data{};         // Chunk, Small: plain bytes, verified (a view into the record)
  bool has_data = false;    // Small: whether the file passed its checks
  WireHash hash{};          // End; Small with data: the hash it was checked against
  std::uint8_t lanes = 0;   // Complete
  std::uint8_t lane = 0;    // LaneEnded
  TransferError error{};    // Failed

  static InboundFrame failed(TransferError e);
};

// The frames of one record, in order: a record of small files carries one
// per file, and they travel to the receive loop together.
using InboundFrames = std::vector<InboundFrame>;

// Largest batch and most entries a batch may hold.
inline constexpr std::uint64_t kMaxBatchBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxBatchEntries = 4096;

// Decodes one envelope's payload (taken over as `payload`) into frames
// appended to `out`; on failure nothing is appended. Blocking (hashing).
TransferResult<void> decode_lane_frame(protocol::MessageType type, rt::Bytes payload, const TransferManifest& manifest,
                                       std::uint8_t lane, std::vector<InboundFrame>& out);

// The lane reader task: reads `reader` to its end (LaneEnded) or its first
// failure (Failed), handing each record's frames to `frames` as one list.
// The caller may keep the reader beyond the task, so that the stream
// outlives its reading.
rt::Task<void> read_lane(std::shared_ptr<session::SessionStreamReader> reader, std::uint8_t lane,
                         SharedManifest manifest, rt::Sender<InboundFrames> frames, rt::WorkerPool pool);

}  // namespace vhb::transfer
