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
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/capability.hpp"
#include "protocol/envelope.hpp"
#include "rt/byte_stream.hpp"
#include "rt/task.hpp"
#include "session/session_error.hpp"
#include "session/session_stream_reader.hpp"
#include "session/session_stream_writer.hpp"
#include "session/transport_state.hpp"
#include "transport/transport.hpp"

namespace vhb::session {

// The stream kind of a control stream and of standalone streams: no capability.
inline constexpr std::uint8_t kNoCapabilityKind = 255;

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
  static SessionStream standalone(std::uint8_t kind, transport::TransportStream stream, noise::TransportCiphers ciphers,
                                  SessionId id);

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
