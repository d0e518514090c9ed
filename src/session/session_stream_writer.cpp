/*
 * Cuts outgoing messages into sealed, length-framed records and writes them to the transport.
 * Ordinary sends build an envelope, pass one common refusal check, then seal and write; a second
 * path begins a message here, lets it be laid out and sealed elsewhere, and writes the finished
 * frames afterwards. Both draw ids from one counter and nonces from the shared state, so messages
 * must reach the transport in the order their ids and nonces were taken. A message that stops
 * after its first sealed record leaves a mark that makes the next ordinary write fail the half.
 */
#include "session/session_stream_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "session/frame_io_error.hpp"
#include "session/record_io.hpp"

namespace vhb::session {

SessionStreamWriter::SessionStreamWriter(std::unique_ptr<rt::AsyncWriter> transport, SharedTransportState state,
                                         SessionId session_id)
    : transport_(std::move(transport)), state_(std::move(state)), session_id_(session_id) {}

// Makes the failure final and shuts the transport down once, however many writes follow. The
// result of the shutdown is dropped: callers get the same earlier-failure error either way.
rt::Task<SessionError> SessionStreamWriter::failed_earlier() {
  failed_ = true;
  mid_message_ = false;
  if (!shut_after_failure_) {
    shut_after_failure_ = true;
    // The peer then reads a cut stream and fails, instead of taking the next
    // records as the rest of the message it was reading.
    (void)co_await transport_->shutdown();
  }
  co_return failed_earlier_error();
}

// The caller must have reserved room in buffer_ for header, plaintext and tag. It is not reserved
// here because the plaintext may already lie in that buffer, and growing could move it while it is
// being read.
rt::Task<SessionResult<void>> SessionStreamWriter::send_sealed(std::span<const std::uint8_t> plaintext) {
  // The buffer holds the plaintext already when it was laid out in place.
  std::uint8_t* frame = buffer_.data();
  const std::span<std::uint8_t> body(frame + kFrameHeaderSize, plaintext.size() + noise::kTagLength);
  auto sealed = state_->seal(plaintext, body);
  if (!sealed) co_return crypto_error(sealed.error());
  // From the first sealed record on, the peer's counter expects this record.
  mid_message_ = true;
  // The header carries the sealed size, tag included, in big endian: 272 becomes 01 10. Header and
  // body go out in one write.
  frame[0] = static_cast<std::uint8_t>(*sealed >> 8);
  frame[1] = static_cast<std::uint8_t>(*sealed);
  auto writing = write_all(std::span<const std::uint8_t>(frame, kFrameHeaderSize + *sealed));
  co_return co_await std::move(writing);
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_all(std::span<const std::uint8_t> rest) {
  while (!rest.empty()) {
    auto n = co_await transport_->write_some(rest);
    // An interrupted write is repeated with the same remaining bytes; any other error ends the
    // write, and mid_message_, set by send_sealed(), stays set.
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return io_error(n.error());
    }
    // Accepting nothing counts as an error, since `rest` would not shrink and the loop could spin
    // forever.
    if (*n == 0) co_return io_error(FrameIoError::write_zero);
    rest = rest.subspan(*n);
  }
  co_return SessionResult<void>();
}

// Same loop as write_all(), but the bytes carry shared ownership of their storage, so the
// transport can keep them beyond this call instead of copying.
rt::Task<SessionResult<void>> SessionStreamWriter::write_all_shared(rt::Bytes rest) {
  while (rest.size() != 0) {
    auto writing = transport_->write_some_shared(rest);
    auto n = co_await std::move(writing);
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return io_error(n.error());
    }
    if (*n == 0) co_return io_error(FrameIoError::write_zero);
    rest = rest.slice(*n, rest.size() - *n);
  }
  co_return SessionResult<void>();
}

// `prefix` is the message length, or the end marker with no bytes. For 100,000 bytes the first
// record takes 65,515 behind the 4-byte prefix, and 34,485 are left for the continuations.
rt::Task<SessionResult<void>> SessionStreamWriter::write_prefixed(std::uint32_t prefix,
                                                                  std::span<const std::uint8_t> bytes) {
  // The first record is built in place behind the frame header and sealed
  // there; the buffer gets room for the largest record of this message.
  const std::size_t head = std::min(bytes.size(), kMaxFirstRecordData);
  // Reserved before any pointer into the buffer is taken. The continuations need no more than
  // this, so one reservation serves the whole message.
  buffer_.reserve(kFrameHeaderSize + std::min(4 + bytes.size(), kMaxRecordPlaintext) + noise::kTagLength);
  std::uint8_t* first = buffer_.data() + kFrameHeaderSize;
  write_be32(first, prefix);
  if (head != 0) std::memcpy(first + 4, bytes.data(), head);
  const std::span<const std::uint8_t> first_plaintext(first, 4 + head);
  auto sent = co_await send_sealed(first_plaintext);
  if (!sent) co_return sent;
  // Called even with nothing left, because this is where mid_message_ is cleared.
  auto rest = write_continuations(bytes.subspan(head));
  co_return co_await std::move(rest);
}

// An early return leaves mid_message_ set, so the next write is refused; only a message written to
// its end clears it.
rt::Task<SessionResult<void>> SessionStreamWriter::write_continuations(std::span<const std::uint8_t> rest) {
  while (!rest.empty()) {
    const std::size_t piece = std::min(rest.size(), kMaxRecordPlaintext);
    const std::span<const std::uint8_t> continuation = rest.first(piece);
    auto next = co_await send_sealed(continuation);
    if (!next) co_return next;
    rest = rest.subspan(piece);
  }
  mid_message_ = false;
  co_return SessionResult<void>();
}

// The gate of the ordinary writes. A finished stream is refused without being marked failed. A
// half that failed, stopped inside a message or, unless `after_begun` is given, has begun messages
// outstanding is failed for good and its transport shut down.
rt::Task<std::optional<SessionError>> SessionStreamWriter::refuse_write(bool after_begun) {
  if (finished_) co_return SessionError::closed("stream already finished");
  if (failed_ || mid_message_ || (begun_ != 0 && !after_begun)) {
    auto refusal = co_await failed_earlier();
    co_return refusal;
  }
  co_return std::nullopt;
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_record(std::span<const std::uint8_t> message) {
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  // Refused before anything is sealed, so the half stays usable and the peer notices nothing. The
  // check also makes the cast to 32 bits below exact.
  if (message.size() > kMaxMessageSize) co_return SessionError::too_large(message.size());
  const auto length = static_cast<std::uint32_t>(message.size());
  auto written = co_await write_prefixed(length, message);
  co_return written;
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_end() {
  // Repeating the end is a success without a second marker.
  if (finished_) co_return SessionResult<void>();
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  const std::span<const std::uint8_t> nothing;
  auto written = co_await write_prefixed(kEndMarker, nothing);
  if (!written) co_return written;
  // Set before the half-close: the marker is out by then, so nothing may follow it even if the
  // shutdown fails.
  finished_ = true;
  auto shut = co_await transport_->shutdown();
  if (!shut) co_return io_error(shut.error());
  co_return SessionResult<void>();
}

// Takes the next id even if the message is refused later. Such gaps are harmless because the
// receiver only demands rising ids.
protocol::Envelope SessionStreamWriter::next_envelope(protocol::MessageType ty) {
  protocol::Envelope envelope;
  envelope.v = 1;
  envelope.id = next_id_++;
  envelope.sid = session_id_;
  envelope.ty = ty;
  envelope.ts = protocol::unix_time_ms();
  return envelope;
}

rt::Task<SessionResult<void>> SessionStreamWriter::send_payload(protocol::MessageType ty,
                                                                std::vector<std::uint8_t> payload) {
  protocol::Envelope envelope = next_envelope(ty);
  envelope.p = std::move(payload);
  const std::vector<std::uint8_t> bytes = protocol::encode_envelope(envelope);
  envelope.p = {};
  auto written = co_await write_record(bytes);
  co_return written;
}

// Seals several messages into one block and hands it to the transport in a single shared write. No
// payloads means success without any check of the stream's state.
rt::Task<SessionResult<void>> SessionStreamWriter::send_payloads(protocol::MessageType ty,
                                                                 std::vector<std::vector<std::uint8_t>> payloads) {
  if (payloads.empty()) co_return SessionResult<void>();
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  std::vector<std::vector<std::uint8_t>> messages;
  messages.reserve(payloads.size());
  std::size_t frames_size = 0;
  // All messages are encoded and measured before the first is sealed. One that is too large
  // therefore stops the whole batch while the half is still in step, at the cost of some unused
  // ids.
  for (auto& payload : payloads) {
    protocol::Envelope envelope = next_envelope(ty);
    envelope.p = std::move(payload);
    std::vector<std::uint8_t> message(4);
    const std::vector<std::uint8_t> bytes = protocol::encode_envelope(envelope);
    if (bytes.size() > kMaxMessageSize) co_return SessionError::too_large(bytes.size());
    write_be32(message.data(), static_cast<std::uint32_t>(bytes.size()));
    message.insert(message.end(), bytes.begin(), bytes.end());
    // With the 4-byte length in front, even the first record is an ordinary full piece. A
    // 100,000-byte message makes 100,004 bytes in 2 records; two 2-byte headers and two 16-byte
    // tags bring the frames to 100,040.
    const std::size_t records = (message.size() + kMaxRecordPlaintext - 1) / kMaxRecordPlaintext;
    frames_size += message.size() + records * (kFrameHeaderSize + noise::kTagLength);
    messages.push_back(std::move(message));
  }
  auto frames = std::make_shared_for_overwrite<std::uint8_t[]>(frames_size);
  std::uint8_t* frame = frames.get();
  for (const auto& message : messages) {
    std::span<const std::uint8_t> rest(message);
    while (!rest.empty()) {
      const std::size_t piece = std::min(rest.size(), kMaxRecordPlaintext);
      auto sealed =
          state_->seal(rest.first(piece), std::span<std::uint8_t>(frame + kFrameHeaderSize, piece + noise::kTagLength));
      // If earlier records of the batch were sealed already, their nonces are spent though nothing
      // was written; mid_message_ then makes the next write fail the half.
      if (!sealed) co_return crypto_error(sealed.error());
      // From the first sealed record on, the peer's counter expects these records.
      mid_message_ = true;
      frame[0] = static_cast<std::uint8_t>(*sealed >> 8);
      frame[1] = static_cast<std::uint8_t>(*sealed);
      frame += kFrameHeaderSize + *sealed;
      rest = rest.subspan(piece);
    }
  }
  auto writing = write_all_shared(rt::Bytes::sharing(frames, std::span<const std::uint8_t>(frames.get(), frames_size)));
  auto written = co_await std::move(writing);
  if (!written) co_return written;
  mid_message_ = false;
  co_return SessionResult<void>();
}

namespace {

// The message of `envelope` around `bytes`: its length and envelope head
// written in front of them in `buffer`, or, without a buffer or its room,
// all of it copied into `copied`.
std::span<const std::uint8_t> lay_out_message(const protocol::Envelope& envelope, PayloadBuffer* buffer,
                                              std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& copied) {
  const std::vector<std::uint8_t> head = protocol::encode_envelope_head(envelope, bytes.size());
  std::uint8_t length[4];
  // Capped so that an oversized message does not wrap to a small length in the cast. The callers
  // check the real size and refuse it before sealing.
  write_be32(length, static_cast<std::uint32_t>(std::min<std::size_t>(head.size() + bytes.size(), kEndMarker)));
  if (buffer == nullptr || buffer->headroom() < sizeof length + head.size()) {
    // A buffer without the room: the same message, copied.
    copied.reserve(sizeof length + head.size() + bytes.size());
    copied.assign(length, length + sizeof length);
    copied.insert(copied.end(), head.begin(), head.end());
    copied.insert(copied.end(), bytes.begin(), bytes.end());
    return copied;
  }
  // Each prepend goes in front of what is there, so the head comes first and the length last to
  // give length, head, payload.
  buffer->prepend(head);
  buffer->prepend(length);
  return buffer->bytes();
}

}  // namespace

// The result views either the payload buffer or `copied`, so both must outlive its use.
std::span<const std::uint8_t> SessionStreamWriter::lay_out(protocol::MessageType ty, PayloadBuffer& payload,
                                                           std::vector<std::uint8_t>& copied) {
  return lay_out_message(next_envelope(ty), &payload, payload.bytes(), copied);
}

rt::Task<SessionResult<void>> SessionStreamWriter::send_payload_in_place(protocol::MessageType ty,
                                                                         PayloadBuffer& payload) {
  std::vector<std::uint8_t> copied;
  // Laid out before the refusal check, so the buffer may have its head prepended and an id is used
  // up even when the write is refused.
  const std::span<const std::uint8_t> message = lay_out(ty, payload, copied);
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  // The laid-out message includes its 4 length bytes, which the limit does not count.
  if (message.size() - 4 > kMaxMessageSize) co_return SessionError::too_large(message.size() - 4);
  // Every record, the first with the length in front, sealed from the buffer.
  buffer_.reserve(kFrameHeaderSize + std::min(message.size(), kMaxRecordPlaintext) + noise::kTagLength);
  // The length is already in front, so the first record is cut like the others. Plaintext is read
  // from the payload buffer, and buffer_ holds just one sealed frame at a time.
  auto written = write_continuations(message);
  co_return co_await std::move(written);
}

// Works from the detached cipher and the nonces reserved at layout, without the writer's state.
// Record i uses first_nonce_ + i, which must match its place on the wire, as the peer counts
// records in order.
SessionResult<void> SealedMessage::seal() {
  std::uint8_t* frame = frames_.bytes.get();
  std::span<const std::uint8_t> rest = message_;
  for (std::uint64_t i = 0; !rest.empty(); ++i) {
    const std::size_t piece = std::min(rest.size(), kMaxRecordPlaintext);
    auto sealed = cipher_->seal_at(first_nonce_ + i, rest.first(piece),
                                   std::span<std::uint8_t>(frame + kFrameHeaderSize, piece + noise::kTagLength));
    if (!sealed) return crypto_error(sealed.error());
    frame[0] = static_cast<std::uint8_t>(*sealed >> 8);
    frame[1] = static_cast<std::uint8_t>(*sealed);
    frame += kFrameHeaderSize + *sealed;
    rest = rest.subspan(piece);
  }
  // Reached only when all records are sealed; write_sealed() refuses a message without this mark.
  sealed_ = true;
  // Only the frames are written: the bytes they were sealed from may go.
  message_ = {};
  copied_ = {};
  return {};
}

// Reserves a place in the sending order before the payload is known. The id is fixed now, while
// type and time are filled in at layout. Each begun message must be sealed and written, or later
// ordinary writes are refused.
rt::Task<SessionResult<PendingSeal>> SessionStreamWriter::begin_sealed() {
  // Unlike other writes, it may follow messages begun and not written yet.
  auto refusing = refuse_write(true);
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  PendingSeal pending;
  pending.envelope_ = next_envelope(protocol::MessageType{});
  pending.state_ = state_;
  if (!seal_turn_) seal_turn_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // With nothing outstanding, the turn starts at this message's id, since ordinary sends may have
  // used ids meanwhile. Otherwise the messages ahead pass the turn on themselves.
  if (begun_ == 0) seal_turn_->store(pending.envelope_.id, std::memory_order_relaxed);
  pending.seal_turn_ = seal_turn_;
  // A spare the transport no longer holds. The fence orders the transport's
  // last use of the bytes before our writing into them.
  for (auto& spare : spare_frames_) {
    // A count of 1 means the list holds the only reference. The slot is then filled from the back
    // and dropped, and the loop must stop because the list has changed.
    if (spare.bytes.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      pending.spare_frames_ = std::move(spare);
      std::swap(spare, spare_frames_.back());
      spare_frames_.pop_back();
      break;
    }
  }
  // Until the sealed message is written, nothing else may go out here.
  begun_ += 1;
  co_return pending;
}

SessionResult<SealedMessage> PendingSeal::seal(protocol::MessageType ty, PayloadBuffer& payload) {
  return lay_out_and_seal(ty, &payload, payload.bytes());
}

// Without a payload buffer there is no headroom to use, so the message is always copied together.
SessionResult<SealedMessage> PendingSeal::seal(protocol::MessageType ty, std::span<const std::uint8_t> payload) {
  return lay_out_and_seal(ty, nullptr, payload);
}

// Fixes the order and the nonces but leaves the sealing to a later seal() call. The payload buffer
// must stay unchanged until then, because the message may view it.
SessionResult<SealedMessage> PendingSeal::lay_out(protocol::MessageType ty, PayloadBuffer& payload) {
  return lay_out_records(ty, &payload, payload.bytes());
}

SessionResult<SealedMessage> PendingSeal::lay_out_and_seal(protocol::MessageType ty, PayloadBuffer* buffer,
                                                           std::span<const std::uint8_t> bytes) {
  auto laid_out = lay_out_records(ty, buffer, bytes);
  if (!laid_out) return laid_out.error();
  if (auto sealed = laid_out->seal(); !sealed) return sealed.error();
  return laid_out;
}

SessionResult<SealedMessage> PendingSeal::lay_out_records(protocol::MessageType ty, PayloadBuffer* buffer,
                                                          std::span<const std::uint8_t> bytes) {
  // state_ is given up once a message has been laid out, so a second attempt ends here.
  if (!state_) return SessionError::protocol("stream failed earlier");
  // Nonces must be taken in id order. With 7 and 8 begun, laying out 8 first is refused; nothing
  // has been changed by then, so it can be tried again after 7.
  if (seal_turn_->load(std::memory_order_acquire) != envelope_.id) {
    return SessionError::protocol("message sealed before the one begun ahead of it");
  }
  envelope_.ty = ty;
  envelope_.ts = protocol::unix_time_ms();
  SealedMessage out;
  out.message_ = lay_out_message(envelope_, buffer, bytes, out.copied_);
  // Returns before nonces are taken, and the turn stays with this message.
  if (out.message_.size() - 4 > kMaxMessageSize) return SessionError::too_large(out.message_.size() - 4);
  const std::size_t records = (out.message_.size() + kMaxRecordPlaintext - 1) / kMaxRecordPlaintext;
  out.frames_size_ = out.message_.size() + records * (kFrameHeaderSize + noise::kTagLength);
  // A spare is reused only if all frames fit; frames_size_, not the capacity, tells how many bytes
  // are written later.
  if (spare_frames_.capacity >= out.frames_size_) {
    out.frames_ = std::move(spare_frames_);
  } else {
    out.frames_.bytes = std::make_shared_for_overwrite<std::uint8_t[]>(out.frames_size_);
    out.frames_.capacity = out.frames_size_;
  }
  // One consecutive run for all records, so sealing can count up from the first nonce while other
  // messages take later runs.
  auto nonce = state_->reserve_send(records);
  if (!nonce) return crypto_error(nonce.error());
  out.first_nonce_ = *nonce;
  out.id_ = envelope_.id;
  // The next begun message may take its nonces now.
  seal_turn_->store(envelope_.id + 1, std::memory_order_release);
  out.cipher_ = state_->detached_send();
  // Sealed once: a second seal of this message would reuse its id.
  state_.reset();
  return out;
}

// The only message allowed out is the oldest one begun: with next_id_ at 9 and two outstanding,
// that is 7, and after it 8. If writing fails, begun_ is not lowered, so later messages no longer
// match and are refused too.
rt::Task<SessionResult<void>> SessionStreamWriter::write_sealed(SealedMessage message) {
  // A message begun and never sealed leaves the peer's counter behind ours;
  // one written ahead of a message begun before it, the peer's ids.
  if (failed_ || !message.sealed_ || begun_ == 0 || message.id_ != next_id_ - begun_) {
    co_return co_await failed_earlier();
  }
  // Shares ownership of the frames, so they stay alive for as long as the transport holds on to
  // them.
  const auto frames = rt::Bytes::sharing(
      message.frames_.bytes, std::span<const std::uint8_t>(message.frames_.bytes.get(), message.frames_size_));
  auto writing = write_all_shared(frames);
  auto written = co_await std::move(writing);
  if (!written) co_return written;
  begun_ -= 1;
  // The block may still be in the transport's hands when it joins the list; begin_sealed() checks
  // for that before reuse. Large blocks and those beyond the limit are released instead.
  if (message.frames_.capacity <= MessageBuffer::kKeptMessageBuffer && spare_frames_.size() < kSpareFrames)
    spare_frames_.push_back(std::move(message.frames_));
  co_return SessionResult<void>();
}

// Independent of the message state: it runs without the refusal check, and an error is returned
// without failing the half.
rt::Task<SessionResult<void>> SessionStreamWriter::flush() {
  auto flushed = co_await transport_->flush();
  if (!flushed) co_return io_error(flushed.error());
  co_return SessionResult<void>();
}

}  // namespace vhb::session
