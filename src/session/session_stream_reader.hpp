#pragma once
// The receiving half of a session stream (see session_stream.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "protocol/envelope.hpp"
#include "protocol/message_type.hpp"
#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "session/payloads.hpp"
#include "session/session_error.hpp"
#include "session/stream_records.hpp"
#include "session/transport_state.hpp"

namespace vhb::session {

using protocol::SessionId;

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

  // The next message's length, from its first record alone; none once the
  // peer's end has arrived. Whoever asks decides before the rest is read
  // (and held): recv_envelope_deferred() then takes the message, or
  // skip_message() passes over it. No other read may come in between.
  rt::Task<SessionResult<std::optional<std::uint32_t>>> begin_message();
  // Reads the rest of the message begun and drops it, holding one record at
  // a time; each is opened all the same, so the half stays in step and
  // everything it passed over was the peer's.
  rt::Task<SessionResult<void>> skip_message();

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
  // The length of a message whose first record begin_message() read.
  std::optional<std::uint32_t> begun_;
};

}  // namespace vhb::session
