#include "transfer/lane_reader.hpp"

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "codec/api.hpp"
#include "protocol/message_type.hpp"
#include "rt/spawn.hpp"
#include "transfer/chunk_codec.hpp"

namespace vhb::transfer {

namespace {

using protocol::MessageType;

TransferError decode_failure(const codec::Error& e) {
  return TransferError::session(session::SessionError::from_protocol(protocol::ProtocolError::decode(e.message)));
}

// The bytes of `view` as a slice of `payload` when they lie in it (the
// usual case), else a copy (a byte string the sender cut into pieces).
rt::Bytes slice_of(const rt::Bytes& payload, std::span<const std::uint8_t> view) {
  if (view.empty()) return {};
  if (view.data() >= payload.data() && view.data() + view.size() <= payload.data() + payload.size())
    return payload.slice(static_cast<std::size_t>(view.data() - payload.data()), view.size());
  return rt::Bytes::copy_from(view);
}

// The plain bytes of received data, exactly `expected` long, or none.
std::optional<rt::Bytes> plain_bytes(const rt::Bytes& payload, std::span<const std::uint8_t> data, std::uint8_t z,
                                     std::uint64_t expected) {
  if (z == kCodecRaw) {
    if (data.size() != expected) return std::nullopt;
    return slice_of(payload, data);
  }
  if (expected > kMaxDecodedSize) return std::nullopt;
  std::vector<std::uint8_t> out(expected);
  if (!decode_chunk_into(z, data, out)) return std::nullopt;
  return rt::Bytes(std::move(out));
}

TransferResult<void> decode_chunk_frame(const rt::Bytes& payload, const TransferManifest& manifest,
                                        std::vector<InboundFrame>& out) {
  auto m = codec::from_cbor<FileChunk>(payload.span());
  if (!m) return decode_failure(m.error());
  if (m->file >= manifest.files.size()) return TransferError::protocol("chunk for unknown file");
  const std::uint64_t size = manifest.files[m->file].size;
  const std::uint64_t count = chunk_count(size, manifest.chunk_size);
  if (m->index >= count)
    return TransferError::protocol("chunk " + std::to_string(m->index) + " beyond file " + std::to_string(m->file));
  const std::uint64_t expected = chunk_length(size, manifest.chunk_size, m->index);
  auto plain = plain_bytes(payload, m->data.bytes(), m->z, expected);
  if (!plain || !m->hash.matches(chunk_hash(plain->span())))
    return TransferError::chunk_verification(m->index, m->file);
  InboundFrame f;
  f.kind = InboundFrame::Kind::Chunk;
  f.file = m->file;
  f.index = m->index;
  f.data = std::move(*plain);
  out.push_back(std::move(f));
  return {};
}

TransferResult<void> decode_small_frame(const rt::Bytes& payload, const TransferManifest& manifest,
                                        std::vector<InboundFrame>& out) {
  auto m = codec::from_cbor<FileSmall>(payload.span());
  if (!m) return decode_failure(m.error());
  InboundFrame f;
  f.kind = InboundFrame::Kind::Small;
  f.file = m->file;
  const bool good = m->file < manifest.files.size() && m->data.size() == manifest.files[m->file].size &&
                    m->hash.matches(chunk_hash(m->data.bytes()));
  if (good) {
    f.data = slice_of(payload, m->data.bytes());
    f.has_data = true;
    f.hash = m->hash;
  }
  out.push_back(std::move(f));
  return {};
}

TransferResult<void> decode_batch_frame(const rt::Bytes& payload, const TransferManifest& manifest,
                                        std::vector<InboundFrame>& out) {
  auto m = codec::from_cbor<FileBatch>(payload.span());
  if (!m) return decode_failure(m.error());
  if (m->files.empty() || m->files.size() > kMaxBatchEntries) return TransferError::protocol("bad batch size");
  std::uint64_t total = 0;
  for (const auto& e : m->files) {
    if (e.file >= manifest.files.size()) return TransferError::protocol("batch for unknown file");
    const std::uint64_t size = manifest.files[e.file].size;
    if (size > manifest.chunk_size || size != e.len)
      return TransferError::protocol("batch entry " + std::to_string(e.file) + " has the wrong size");
    total += size;
    if (total > kMaxBatchBytes) return TransferError::protocol("batch too large");
  }
  auto plain = plain_bytes(payload, m->data.bytes(), m->z, total);
  if (!plain) return TransferError::file_verification(m->files.front().file);
  std::size_t offset = 0;
  for (const auto& e : m->files) {
    InboundFrame f;
    f.kind = InboundFrame::Kind::Small;
    f.file = e.file;
    rt::Bytes slice = plain->slice(offset, e.len);
    offset += e.len;
    if (e.hash.matches(chunk_hash(slice.span()))) {
      f.data = std::move(slice);
      f.has_data = true;
      f.hash = e.hash;
    }
    out.push_back(std::move(f));
  }
  return {};
}

TransferResult<void> decode_complete_frame(const rt::Bytes& payload, std::vector<InboundFrame>& out) {
  auto m = codec::from_cbor<TransferComplete>(payload.span());
  if (!m) return decode_failure(m.error());
  InboundFrame f;
  f.kind = InboundFrame::Kind::Complete;
  f.lanes = m->extra_lanes();
  out.push_back(std::move(f));
  return {};
}

TransferResult<void> decode_end_frame(const rt::Bytes& payload, std::vector<InboundFrame>& out) {
  auto m = codec::from_cbor<FileEnd>(payload.span());
  if (!m) return decode_failure(m.error());
  InboundFrame f;
  f.kind = InboundFrame::Kind::End;
  f.file = m->file;
  f.hash = m->hash;
  out.push_back(std::move(f));
  return {};
}

// What the read-ahead hands on: an envelope's type and payload, the end of
// the stream, or a failure.
struct ReadOutcome {
  bool envelope = false;
  MessageType type{};
  rt::Bytes payload;
  // The message's records still sealed: opened on the pool before decoding.
  session::SealedRecords rest;
  std::optional<session::SessionError> error;
};

// Payloads this large keep the buffer they were read into, taken from the
// reader (decoding, hashing and writing then work on views of it); smaller
// ones are copied and the reader keeps its buffer.
constexpr std::size_t kTakenPayloadMin = 64 * 1024;

rt::Bytes payload_of(session::SessionStreamReader& reader, protocol::EnvelopeView& envelope, bool sealed_rest) {
  if (!envelope.p.owned.empty()) return rt::Bytes(std::move(envelope.p.owned));
  // Bytes still sealed are opened later where they lie, so they are never copied.
  if (!sealed_rest && envelope.p.view.size() < kTakenPayloadMin) return rt::Bytes::copy_from(envelope.p.view);
  auto message = std::make_shared<const session::MessageBuffer>(reader.take_message());
  return rt::Bytes::sharing(message, envelope.p.view);
}

rt::Task<void> read_ahead_envelopes(std::shared_ptr<session::SessionStreamReader> shared, rt::Sender<ReadOutcome> out) {
  session::SessionStreamReader& reader = *shared;
  for (;;) {
    // Large records are opened on the pool with their decoding, not here.
    auto receiving = reader.recv_envelope_deferred();
    auto next = co_await std::move(receiving);
    ReadOutcome outcome;
    bool last = true;
    if (!next) {
      outcome.error = next.error();
    } else if (*next) {
      outcome.envelope = true;
      outcome.type = (*next)->envelope.ty;
      outcome.payload = payload_of(reader, (*next)->envelope, !(*next)->rest.empty());
      outcome.rest = std::move((*next)->rest);
      last = false;
    }
    auto sent = co_await out.send(std::move(outcome));
    if (!sent || last) co_return;
  }
}

// Aborts the read-ahead when the lane reader ends, however it ends.
struct AbortOnExit {
  rt::TaskHandle<void> handle;
  ~AbortOnExit() { handle.abort(); }
};

// Envelopes a lane opens and decodes at once, each on a core of its own:
// opening and hashing a chunk is the longest step of a lane, and taking one
// at a time left the stages around it waiting. Their frames go on in the
// order the envelopes came.
constexpr std::size_t kDecodesInFlight = 2;

using DecodeCall = rt::TaskHandle<rt::BlockingResult<std::vector<InboundFrame>>>;

// Opens the rest of the envelope's message and decodes it, on the compute pool.
DecodeCall start_decode(const rt::Executor& ex, const rt::WorkerPool& compute, ReadOutcome& outcome,
                        const SharedManifest& manifest, std::uint8_t lane) {
  auto call = rt::run_blocking(compute, [type = outcome.type, payload = std::move(outcome.payload),
                                         rest = std::move(outcome.rest), manifest, lane]() mutable {
    std::vector<InboundFrame> frames_out;
    if (auto opened = rest.open(); !opened) {
      frames_out.push_back(InboundFrame::failed(TransferError::session(opened.error())));
      return frames_out;
    }
    auto r = decode_lane_frame(type, std::move(payload), *manifest, lane, frames_out);
    if (!r) frames_out.push_back(InboundFrame::failed(r.error()));
    return frames_out;
  });
  return rt::spawn(ex, std::move(call), false);
}

// A lane's decodes, oldest first; aborted when the lane reader ends.
struct Decodes {
  std::deque<DecodeCall> calls;
  ~Decodes() {
    for (auto& c : calls) c.abort();
  }
};

// The oldest decode's frames; none once the pool is stopping.
rt::Task<std::optional<InboundFrames>> oldest_frames(Decodes& decodes) {
  DecodeCall call = std::move(decodes.calls.front());
  decodes.calls.pop_front();
  auto joining = call.join();
  auto joined = co_await std::move(joining);
  if (!joined) {
    if (auto e = call.exception()) std::rethrow_exception(e);
  }
  if (!joined || !*joined) co_return std::nullopt;
  co_return InboundFrames(std::move(**joined));
}

// The frame for the end of the lane's stream, or for its failure.
InboundFrames last_frames(ReadOutcome outcome, std::uint8_t lane) {
  InboundFrames list;
  if (outcome.error) {
    list.push_back(InboundFrame::failed(TransferError::session(std::move(*outcome.error))));
    return list;
  }
  InboundFrame f;
  f.kind = InboundFrame::Kind::LaneEnded;
  f.lane = lane;
  list.push_back(std::move(f));
  return list;
}

}  // namespace

InboundFrame InboundFrame::failed(TransferError e) {
  InboundFrame f;
  f.kind = Kind::Failed;
  f.error = std::move(e);
  return f;
}

TransferResult<void> decode_lane_frame(MessageType type, rt::Bytes payload, const TransferManifest& manifest,
                                       std::uint8_t lane, std::vector<InboundFrame>& out) {
  switch (type) {
    case MessageType::FileChunk: return decode_chunk_frame(payload, manifest, out);
    case MessageType::FileEnd: return decode_end_frame(payload, out);
    case MessageType::TransferComplete:
      if (lane != 0) break;
      return decode_complete_frame(payload, out);
    case MessageType::FileCancel: {
      InboundFrame f;
      f.kind = InboundFrame::Kind::Cancelled;
      out.push_back(std::move(f));
      return {};
    }
    case MessageType::FileSmall: return decode_small_frame(payload, manifest, out);
    case MessageType::FileBatch: return decode_batch_frame(payload, manifest, out);
    default: break;
  }
  return TransferError::protocol("unexpected " + std::string(protocol::message_kind_name(type)));
}

rt::Task<void> read_lane(std::shared_ptr<session::SessionStreamReader> reader, std::uint8_t lane,
                         SharedManifest manifest, rt::Sender<InboundFrames> frames, rt::WorkerPool pool) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ahead_tx, ahead_rx] = rt::channel<ReadOutcome>(2);
  AbortOnExit ahead{rt::spawn(ex, read_ahead_envelopes(std::move(reader), std::move(ahead_tx)))};
  // Opening, decompressing and hashing keep a core busy: CPU work.
  const rt::WorkerPool compute = pool.compute();
  Decodes decodes;
  std::optional<ReadOutcome> last;  // the end or a failure, handed on after the envelopes before it
  for (;;) {
    if (!last && decodes.calls.size() < kDecodesInFlight) {
      // Waits for an envelope only when none is being decoded; else takes one at hand.
      boost::system::result<ReadOutcome, rt::ChannelError> next = rt::ChannelError::empty;
      if (decodes.calls.empty()) {
        auto receiving = ahead_rx.recv();
        next = co_await std::move(receiving);
        if (!next) co_return;
      } else {
        next = ahead_rx.take();
      }
      if (next && next->envelope && !next->error) {
        decodes.calls.push_back(start_decode(ex, compute, *next, manifest, lane));
        continue;
      }
      if (next) last = std::move(*next);
    }
    if (!decodes.calls.empty()) {
      auto forwarding = oldest_frames(decodes);
      auto list = co_await std::move(forwarding);
      if (!list) co_return;  // the pool is stopping
      if (list->empty()) continue;
      const bool failed = list->back().kind == InboundFrame::Kind::Failed;
      auto sent = co_await frames.send(std::move(*list));
      if (!sent || failed) co_return;
      continue;
    }
    if (!last) co_return;
    auto sent = co_await frames.send(last_frames(std::move(*last), lane));
    (void)sent;
    co_return;
  }
}

}  // namespace vhb::transfer
