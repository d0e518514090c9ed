/*
 * Joins a sealed reader and a sealed writer into one stream object and shuts the pair down in
 * order. Both halves hold the same shared transport state and session id. Closing moves the stream
 * out of the caller's object, writes the end marker through the writer, then drops incoming
 * messages through the reader until the peer ends, an error comes or the deadline passes. If the
 * end cannot be written, the draining is skipped and that error returned.
 */
#include "session/session_stream.hpp"

#include "rt/deadline.hpp"

namespace vhb::session {

SessionStream SessionStream::create(std::uint8_t kind, std::unique_ptr<rt::AsyncWriter> writer,
                                    std::unique_ptr<rt::AsyncReader> reader, SharedTransportState transport,
                                    SessionId session_id) {
  SessionStream s;
  // The reader gets a copy of the shared pointer and only the last use moves it; moving it here
  // would leave the writer without state.
  s.reader_ = SessionStreamReader(std::move(reader), transport, session_id);
  s.writer_ = SessionStreamWriter(std::move(writer), std::move(transport), session_id);
  s.kind_ = kind;
  return s;
}

SessionStream SessionStream::standalone(std::uint8_t kind, transport::TransportStream stream,
                                        noise::TransportCiphers ciphers, SessionId id) {
  auto state = std::make_shared<TransportState>(std::move(ciphers));
  return create(kind, std::move(stream.writer), std::move(stream.reader), std::move(state), id);
}

std::optional<protocol::Capability> SessionStream::capability() const {
  if (kind_ >= protocol::kCapabilityCount) return std::nullopt;
  return static_cast<protocol::Capability>(kind_);
}

namespace {

rt::Task<SessionResult<void>> drain_until_end(SessionStreamReader& reader) {
  for (;;) {
    auto message = co_await reader.read_record();
    if (!message) co_return message.error();
    if (!*message) co_return SessionResult<void>();
  }
}

}  // namespace

rt::Task<SessionResult<void>> SessionStream::close() {
  // The stream is taken over here and released when this returns.
  SessionStream self = std::move(*this);
  if (!self.writer_.valid()) co_return SessionResult<void>();  // an empty stream has nothing to end
  auto ended = co_await self.writer_.write_end();
  if (!ended) co_return ended;
  auto drain = drain_until_end(self.reader_);
  const rt::Duration limit = kStreamCloseDrain;
  auto drained = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(drain));
  if (!drained) co_return SessionResult<void>();  // the peer neither ended nor failed in time
  // A failure met while draining is still reported, although our own end was written.
  co_return *drained;
}

}  // namespace vhb::session
