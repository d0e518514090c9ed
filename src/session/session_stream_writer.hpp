#pragma once
// The sending half of a session stream (see session_stream.hpp) and the
// messages it has sealed on a worker thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/envelope.hpp"
#include "protocol/message_type.hpp"
#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "session/payload_buffer.hpp"
#include "session/payloads.hpp"
#include "session/session_error.hpp"
#include "session/stream_records.hpp"
#include "session/transport_state.hpp"

namespace vhb::session {

using protocol::SessionId;

// Sealed frames, shared with the transport writer that keeps them by
// reference until they are on the wire.
struct SharedFrames {
  std::shared_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

// A message sealed on a worker thread, to be written at once by
// SessionStreamWriter::write_sealed; see begin_sealed.
class SealedMessage {
 public:
  // Seals a message PendingSeal::lay_out gave, once, on any thread, beside
  // the seals of messages begun before or after it. Until it has, the
  // buffer it was laid out in must stay as it is, and the message cannot
  // be written.
  SessionResult<void> seal_records() { return seal(); }

 private:
  friend class SessionStreamWriter;
  friend class PendingSeal;
  SessionResult<void> seal();

  std::shared_ptr<DetachedCipher> cipher_;
  std::uint64_t id_ = 0;  // the envelope's: messages are written in the order they were begun
  std::uint64_t first_nonce_ = 0;
  std::span<const std::uint8_t> message_;  // length prefix and envelope, in the caller's buffer
  std::vector<std::uint8_t> copied_;       // the message, when the buffer had no room for its heads
  SharedFrames frames_;                    // the frames, back to back
  std::size_t frames_size_ = 0;
  bool sealed_ = false;
};

// The next message of a stream, begun on the stream's own thread (its
// message id taken, the half inside the message) and laid out and sealed
// on any thread, once, while the stream writes nothing else. Several may be
// begun before the first is written: they are sealed in the order they were
// begun (a seal out of turn is refused, as its nonces would come before
// those of a message written ahead of it) and written in that order too.
class PendingSeal {
 public:
  // Lays the payload out as send_payload_in_place would (the length and
  // envelope head in front of it in `payload`, or all of it copied when the
  // buffer lacks the room), takes its records' nonces and seals them. A
  // failure here leaves the half failed, as a message begun and not written.
  SessionResult<SealedMessage> seal(protocol::MessageType ty, PayloadBuffer& payload);
  SessionResult<SealedMessage> seal(protocol::MessageType ty, std::span<const std::uint8_t> payload);
  // The same without the sealing itself, which SealedMessage::seal_records
  // then does: the cheap part, taken in the order the messages were begun,
  // so that the costly part of several of them can run at once.
  SessionResult<SealedMessage> lay_out(protocol::MessageType ty, PayloadBuffer& payload);

 private:
  friend class SessionStreamWriter;
  // `bytes` lie in `buffer`, or there is no buffer and they are copied.
  SessionResult<SealedMessage> lay_out_and_seal(protocol::MessageType ty, PayloadBuffer* buffer,
                                                std::span<const std::uint8_t> bytes);
  SessionResult<SealedMessage> lay_out_records(protocol::MessageType ty, PayloadBuffer* buffer,
                                               std::span<const std::uint8_t> bytes);

  protocol::Envelope envelope_;  // its id and session; type and time come with the payload
  SharedTransportState state_;
  SharedFrames spare_frames_;
  // The id of the begun message whose turn it is to take its nonces.
  std::shared_ptr<std::atomic<std::uint64_t>> seal_turn_;
};

// The sending half.
class SessionStreamWriter {
 public:
  SessionStreamWriter() = default;
  SessionStreamWriter(std::unique_ptr<rt::AsyncWriter> transport, SharedTransportState state, SessionId session_id);
  SessionStreamWriter(SessionStreamWriter&&) noexcept = default;
  SessionStreamWriter& operator=(SessionStreamWriter&&) noexcept = default;

  // Writes one message as sealed records, without a flush. Closed "stream
  // already finished" after the end was written, TooLarge over 16 MiB; a
  // write that stops part-way (abandoned or failing after its first record
  // was sealed) fails the half: every later write fails with Protocol
  // "stream failed earlier" and the transport stream is shut down, so that
  // the peer sees a cut stream rather than records out of step.
  rt::Task<SessionResult<void>> write_record(std::span<const std::uint8_t> message);

  // Writes the end-of-stream record once, then half-closes the transport
  // stream. A second call does nothing.
  rt::Task<SessionResult<void>> write_end();

  // The envelope's sending steps: takes the next message id (used up even if
  // the write fails), stamps the session id and the wall clock, writes it.
  rt::Task<SessionResult<void>> send_payload(protocol::MessageType ty, std::vector<std::uint8_t> payload);

  // The same for a payload laid out in a PayloadBuffer (see there): the
  // envelope's head and the message length are written in front of the
  // payload in the buffer and the records are sealed straight from it, with
  // the same bytes on the wire as send_payload. `payload` must stay alive and
  // untouched until the send completes; afterwards it holds the whole message
  // and wants clear() before it is filled again.
  rt::Task<SessionResult<void>> send_payload_in_place(protocol::MessageType ty, PayloadBuffer& payload);

  // send_payload_in_place with the laying out and sealing on a worker
  // thread: begin_sealed takes the message's id (from then on the half is
  // inside the message: a message begun and not written fails it); the
  // PendingSeal seals it anywhere; write_sealed writes the sealed frames,
  // with the same bytes on the wire as send_payload. Further messages may be
  // begun while earlier ones are begun and not written, so that one is built
  // while another goes out; they are sealed and written in the order begun,
  // and nothing else is written until the last of them is.
  rt::Task<SessionResult<PendingSeal>> begin_sealed();
  rt::Task<SessionResult<void>> write_sealed(SealedMessage message);

  // The typed send: `payload` encoded as CBOR in an envelope of type `ty`.
  template <class T>
  rt::Task<SessionResult<void>> send(protocol::MessageType ty, const T& payload) {
    return send_payload(ty, encode_payload(payload));
  }

  // Several messages of type `ty`, one per payload and in order, with the
  // same bytes on the wire as as many send_payload calls, sealed into one
  // buffer and written in one go: a run of small answers costs the
  // transport one write instead of one each. Without a flush.
  rt::Task<SessionResult<void>> send_payloads(protocol::MessageType ty,
                                              std::vector<std::vector<std::uint8_t>> payloads);
  template <class T>
  rt::Task<SessionResult<void>> send_each(protocol::MessageType ty, const std::vector<T>& payloads) {
    std::vector<std::vector<std::uint8_t>> encoded;
    encoded.reserve(payloads.size());
    for (const auto& p : payloads) encoded.push_back(encode_payload(p));
    return send_payloads(ty, std::move(encoded));
  }
  rt::Task<SessionResult<void>> send_empty(protocol::MessageType ty) { return send(ty, EmptyPayload{}); }

  // Pushes out what the transport writer still holds.
  rt::Task<SessionResult<void>> flush();

  bool finished() const { return finished_; }
  bool failed() const { return failed_ || mid_message_ || begun_ != 0; }
  std::uint64_t next_message_id() const { return next_id_; }
  const SessionId& session_id() const { return session_id_; }
  bool valid() const { return transport_ != nullptr; }

 private:
  rt::Task<SessionResult<void>> write_prefixed(std::uint32_t prefix, std::span<const std::uint8_t> bytes);
  // The records of a message after its first, each sealed straight from `rest`.
  rt::Task<SessionResult<void>> write_continuations(std::span<const std::uint8_t> rest);
  // The refusal of a write after the end or after a failure, if any.
  // `after_begun`: messages begun and not written yet are no refusal (a
  // further one may be begun behind them).
  rt::Task<std::optional<SessionError>> refuse_write(bool after_begun = false);
  // The envelope of the next message, without its payload.
  protocol::Envelope next_envelope(protocol::MessageType ty);
  // The next message of type `ty` laid out for sealing: its length and
  // envelope head written in front of the payload in its buffer, or the
  // whole message copied into `copied` when the buffer lacks the room.
  std::span<const std::uint8_t> lay_out(protocol::MessageType ty, PayloadBuffer& payload,
                                        std::vector<std::uint8_t>& copied);
  // Seals one record (plaintext at most 65,519 bytes, possibly already in
  // place in the buffer) and writes it as one frame.
  rt::Task<SessionResult<void>> send_sealed(std::span<const std::uint8_t> plaintext);
  // The refusal of a half that failed earlier; the first one shuts the transport down.
  rt::Task<SessionError> failed_earlier();
  // Writes `bytes` whole to the transport.
  rt::Task<SessionResult<void>> write_all(std::span<const std::uint8_t> bytes);
  // The same for bytes the transport may keep by reference.
  rt::Task<SessionResult<void>> write_all_shared(rt::Bytes bytes);

  std::unique_ptr<rt::AsyncWriter> transport_;
  SharedTransportState state_;
  // The frame header followed by the sealed record.
  RecordBuffer buffer_;
  // The frames of the last sealed messages written, for the next ones once
  // the transport has let go of them.
  static constexpr std::size_t kSpareFrames = 4;
  std::vector<SharedFrames> spare_frames_;
  SessionId session_id_{};
  std::uint64_t next_id_ = 1;
  bool finished_ = false;
  bool failed_ = false;
  bool shut_after_failure_ = false;
  // A record of the current message has been sealed and the message is not
  // completely written yet.
  bool mid_message_ = false;
  // Messages begun for sealing elsewhere and not written yet: the ids
  // next_id_ - begun_ up to next_id_.
  std::uint64_t begun_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> seal_turn_;
};

}  // namespace vhb::session
