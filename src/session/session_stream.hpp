#pragma once
// SessionStream: the object every exchange of the session layer runs through
// (a session's control stream, each feature stream, the standalone stream of
// pairing). Its bytes travel on a transport stream as sealed records, each
// one Noise transport message in one 2-byte-length frame; on the records it
// carries messages of up to 16 MiB and an authenticated end of stream; each
// message is one envelope holding one typed payload.
//
// A message of L bytes is laid out as a first record with L as 4 bytes big
// endian and up to 65,515 bytes, then continuation records of up to 65,519
// bytes. The end of stream is one record holding FF FF FF FF.
//
// The stream has two halves that different tasks may own at once; each half
// is used by one task at a time. A half that stops in the middle of a message
// (its read or write abandoned, or failing part-way) is failed for good, so
// the stream never goes out of step with its peer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/envelope.hpp"
#include "protocol/message_type.hpp"
#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "session/payload_buffer.hpp"
#include "session/payloads.hpp"
#include "session/session_error.hpp"
#include "session/transport_state.hpp"
#include "transport/transport.hpp"

namespace vhb::session {

using protocol::SessionId;

// The largest message, and the bytes of one record.
inline constexpr std::uint64_t kMaxMessageSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRecordPlaintext = 65519;
inline constexpr std::size_t kMaxFirstRecordData = kMaxRecordPlaintext - 4;
inline constexpr std::size_t kRecordBufferSize = 65535;
// The stream kind of a control stream and of standalone streams: no capability.
inline constexpr std::uint8_t kNoCapabilityKind = 255;

// Bytes owned without a zero fill, and how many; empty once moved from.
struct OwnedBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;

  OwnedBytes() = default;
  OwnedBytes(OwnedBytes&& other) noexcept
      : bytes(std::move(other.bytes)), capacity(std::exchange(other.capacity, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    bytes = std::move(other.bytes);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }
};

// Room for one record: grown to the largest record the half has handled (at
// most one frame), then reused for every record, so that a stream that only
// carries small messages never holds a full-size buffer.
class RecordBuffer {
 public:
  // Room for at least `size` bytes; what the buffer held is not kept.
  std::uint8_t* reserve(std::size_t size);
  std::uint8_t* data() { return owned_.bytes.get(); }
  std::size_t capacity() const { return owned_.capacity; }

 private:
  OwnedBytes owned_;
};

// The message being read, grown as its records arrive and kept for the next
// message unless it grew past kKeptMessageBuffer, so that a stream of large
// messages does not allocate (and fault in) fresh memory for each of them.
class MessageBuffer {
 public:
  static constexpr std::size_t kKeptMessageBuffer = 2 * 1024 * 1024;


  // Room for at least `size` bytes, keeping the first `kept`; grown to twice
  // its capacity where that stays within `limit` (the message's length).
  std::uint8_t* reserve(std::size_t size, std::size_t kept, std::size_t limit);
  std::uint8_t* data() { return owned_.bytes.get(); }
  std::size_t capacity() const { return owned_.capacity; }
  // Lets go of a buffer too large to keep between messages.
  void trim();

 private:
  OwnedBytes owned_;
};

// The later records of a message, read from the transport but still sealed
// (see SessionStreamReader::recv_envelope_deferred): opening them, the bulk
// of a large message's work, can then run on a worker thread.
class SealedRecords {
 public:
  bool empty() const { return lengths_.empty(); }
  // Opens the records into their place in the message. Blocking; once.
  SessionResult<void> open();

 private:
  friend class SessionStreamReader;
  std::shared_ptr<DetachedCipher> cipher_;
  std::uint64_t first_nonce_ = 0;
  OwnedBytes sealed_;                   // the records back to back
  std::size_t used_ = 0;                // bytes of sealed_ in use
  std::vector<std::uint32_t> lengths_;  // each record's sealed length
  std::uint8_t* out_ = nullptr;         // where the first one's plaintext goes
};

// An accepted envelope whose message may still have sealed records.
struct DeferredEnvelope {
  // Its payload views the reader's message buffer, and holds the message's
  // bytes only once `rest` is opened.
  protocol::EnvelopeView envelope;
  SealedRecords rest;
};

// The receiving half.
class SessionStreamReader {
 public:
  SessionStreamReader() = default;
  SessionStreamReader(std::unique_ptr<rt::AsyncReader> transport, SharedTransportState state, SessionId session_id);
  SessionStreamReader(SessionStreamReader&&) noexcept = default;
  SessionStreamReader& operator=(SessionStreamReader&&) noexcept = default;

  // The next message; none once the peer's authenticated end has arrived.
  // After any error (or a read abandoned part-way through a message) every
  // later call fails with Protocol "stream failed earlier" and reads nothing.
  rt::Task<SessionResult<std::optional<std::vector<std::uint8_t>>>> read_record();

  // The same without a copy: the next message's bytes in the half's own
  // buffer, valid until the next read (or the half's end).
  rt::Task<SessionResult<std::optional<std::span<const std::uint8_t>>>> read_message_view();

  // recv_envelope without a copy: the envelope's payload views the half's
  // buffer and is valid until the next read, or for as long as the caller
  // keeps the buffer it took with take_message().
  rt::Task<SessionResult<std::optional<protocol::EnvelopeView>>> recv_envelope_view();
  // Hands over the buffer holding the last message read, so that its bytes
  // (an envelope view's payload) outlive the next read; the next read takes
  // a buffer given back or a new one.
  MessageBuffer take_message() { return std::move(message_); }
  // A buffer taken before, for a later read to reuse.
  void give_back(MessageBuffer buffer) {
    if (buffer.capacity() <= MessageBuffer::kKeptMessageBuffer) spare_ = std::move(buffer);
  }

  // recv_envelope_view for large messages read on one thread and opened on
  // another: the first record is opened here; the records after it are read
  // and left sealed in `rest` when the envelope's head lies in the first one
  // (always the case for this program's peers; otherwise they are opened
  // here). A non-empty `rest` must be given its buffer with take_message()
  // before the next read; a record of it that does not open fails only the
  // open() call, and the caller must then stop reading this stream.
  rt::Task<SessionResult<std::optional<DeferredEnvelope>>> recv_envelope_deferred();

  // The next accepted envelope (version 1, this session's id, an id above the
  // last accepted one); none once the peer's end has arrived. A peer's Error
  // message comes back as SessionError::PeerError. A refused envelope leaves
  // the stream readable.
  rt::Task<SessionResult<std::optional<protocol::Envelope>>> recv_envelope();

  // The payload bytes of the next envelope, which must be of type `expected`:
  // the peer's end is Closed "stream ended", an Error the peer error, another
  // type Protocol "expected X, got Y".
  rt::Task<SessionResult<std::vector<std::uint8_t>>> recv_payload(protocol::MessageType expected);

  // recv_payload without a copy: the payload views the half's buffer, valid
  // until the next read or for as long as the caller keeps the buffer it
  // took with take_message() (a payload the peer sent in pieces is gathered
  // into bytes of its own).
  rt::Task<SessionResult<codec::BorrowedBytes>> recv_payload_view(protocol::MessageType expected);

  // The typed receive: the next message as a record of type T.
  template <class T>
  rt::Task<SessionResult<T>> recv(protocol::MessageType expected) {
    auto payload = co_await recv_payload(expected);
    if (!payload) co_return payload.error();
    co_return decode_payload<T>(*payload);
  }

  bool end_received() const { return end_received_; }
  bool failed() const { return failed_; }
  std::optional<std::uint64_t> last_accepted_id() const { return last_id_; }
  const SessionId& session_id() const { return session_id_; }
  bool valid() const { return transport_ != nullptr; }

 private:
  // The start of a message: its first record opened and its data copied to
  // the message buffer. The message's length, or none at the end of stream.
  rt::Task<SessionResult<std::optional<std::uint32_t>>> read_first_record();
  // The checks of an envelope (version, session, order, a peer's Error).
  std::optional<SessionError> accept(const protocol::EnvelopeView& envelope);
  // Reads and opens one record into the buffer; its plaintext length, or none
  // when the transport ended exactly before a frame.
  rt::Task<SessionResult<std::optional<std::size_t>>> recv_sealed();
  // Reads one record's frame into the buffer; its sealed length, or none
  // when the transport ended exactly before a frame.
  rt::Task<SessionResult<std::optional<std::size_t>>> recv_frame();
  // A frame's header: the sealed length that follows, or none when the
  // transport ended exactly before it; then its body, read whole into `body`.
  rt::Task<SessionResult<std::optional<std::size_t>>> recv_frame_length();
  rt::Task<SessionResult<void>> recv_frame_body(std::span<std::uint8_t> body);
  // Fails the half for a continuation record that does not fit its message:
  // as a record that does not open if it does not, else as a length mismatch.
  SessionError refuse_misfit(std::span<std::uint8_t> sealed);
  // Fills `out` from the transport; how many bytes came before its end.
  rt::Task<SessionResult<std::size_t>> fill(std::span<std::uint8_t> out);
  SessionError fail(SessionError e);

  std::unique_ptr<rt::AsyncReader> transport_;
  SharedTransportState state_;
  RecordBuffer buffer_;
  MessageBuffer message_;
  MessageBuffer spare_;
  SessionId session_id_{};
  std::optional<std::uint64_t> last_id_;
  // The first record's data bytes of the message being read.
  std::size_t first_data_ = 0;
  bool end_received_ = false;
  bool failed_ = false;
  // Bytes of a message have been taken from the transport and the message is
  // not complete yet: if the read is abandoned now, the half is out of step.
  bool mid_message_ = false;
};

// Sealed frames, shared with the transport writer that keeps them by
// reference until they are on the wire.
struct SharedFrames {
  std::shared_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

// A message sealed on a worker thread, to be written at once by
// SessionStreamWriter::write_sealed; see begin_sealed.
class SealedMessage {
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

 private:
  friend class SessionStreamWriter;
  // `bytes` lie in `buffer`, or there is no buffer and they are copied.
  SessionResult<SealedMessage> lay_out_and_seal(protocol::MessageType ty, PayloadBuffer* buffer,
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

class SessionStream {
 public:
  SessionStream() = default;
  SessionStream(SessionStream&&) noexcept = default;
  SessionStream& operator=(SessionStream&&) noexcept = default;

  // Builds a stream on the two halves of a transport stream and the shared
  // transport state of its finished handshake. `kind` is the capability's
  // number for a feature stream, kNoCapabilityKind otherwise.
  static SessionStream create(std::uint8_t kind, std::unique_ptr<rt::AsyncWriter> writer,
                              std::unique_ptr<rt::AsyncReader> reader, SharedTransportState transport,
                              SessionId session_id);
  // The same from a transport stream and the ciphers of a handshake (pairing).
  static SessionStream standalone(std::uint8_t kind, transport::TransportStream stream,
                                  noise::TransportCiphers ciphers, SessionId id);

  SessionStreamReader& reader() { return reader_; }
  SessionStreamWriter& writer() { return writer_; }
  const SessionStreamReader& reader() const { return reader_; }
  const SessionStreamWriter& writer() const { return writer_; }
  // Takes the stream apart, for a reading and a writing task.
  std::pair<SessionStreamReader, SessionStreamWriter> into_halves() && {
    return {std::move(reader_), std::move(writer_)};
  }

  std::uint8_t kind() const { return kind_; }
  // The capability a feature stream serves; none on control and standalone streams.
  std::optional<protocol::Capability> capability() const;
  const SessionId& session_id() const { return writer_.session_id(); }
  // The peer's grant for this inbound stream's capability is ask: the user
  // of this device is asked before the stream is served.
  bool ask_first() const { return ask_first_; }
  void set_ask_first() { ask_first_ = true; }

  rt::Task<SessionResult<void>> write_record(std::span<const std::uint8_t> message) {
    return writer_.write_record(message);
  }
  rt::Task<SessionResult<std::optional<std::vector<std::uint8_t>>>> read_record() { return reader_.read_record(); }
  rt::Task<SessionResult<std::optional<protocol::Envelope>>> recv_envelope() { return reader_.recv_envelope(); }
  template <class T>
  rt::Task<SessionResult<void>> send(protocol::MessageType ty, const T& payload) {
    return writer_.send(ty, payload);
  }
  rt::Task<SessionResult<void>> send_empty(protocol::MessageType ty) { return writer_.send_empty(ty); }
  template <class T>
  rt::Task<SessionResult<T>> recv(protocol::MessageType expected) {
    return reader_.recv<T>(expected);
  }

  // Ends the sending direction (the end-of-stream record, then the
  // half-close); the receiving direction stays usable.
  rt::Task<SessionResult<void>> finish() { return writer_.write_end(); }

  // Takes leave of the stream: writes the end (unless written before), then
  // reads and drops the peer's messages until its end, a failure or 5 s, and
  // releases the stream whatever the outcome. The stream is left empty.
  rt::Task<SessionResult<void>> close();

 private:
  SessionStreamReader reader_;
  SessionStreamWriter writer_;
  std::uint8_t kind_ = kNoCapabilityKind;
  bool ask_first_ = false;
};

// How long SessionStream::close waits for the peer's end.
inline constexpr std::chrono::seconds kStreamCloseDrain{5};

}  // namespace vhb::session
