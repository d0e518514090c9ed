/*
 * Turns transport bytes into whole, authenticated messages and checked envelopes. Two-byte headers
 * frame sealed records, and these must be opened, or have their nonces reserved, in the order they
 * arrived, because the shared state counts them. The first record gives the message length; later
 * ones fill the message buffer until that length is reached. mid_message_ is set from the first
 * byte taken until the message is complete, and starting a new message while it is set fails the
 * half. A large message can instead be handed out with its later records still sealed.
 */
#include "session/session_stream_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "session/frame_io_error.hpp"
#include "session/record_io.hpp"

namespace vhb::session {

namespace {

// The buffer of an incoming message never starts larger than this, whatever
// its declared length; a 1 MiB file chunk with its heads fits at once, so a
// fresh buffer for each chunk (a reader that hands its buffers on) is never
// grown and copied part-way.
constexpr std::size_t kInitialMessageReserve = 1024 * 1024 + 64 * 1024;

// Whether a continuation record of `sealed` bytes fits the `room` its message has left.
bool fits_message(std::size_t sealed, std::size_t room) {
  // The tag does not count against the room: with 100 bytes left, a sealed record of 116 bytes
  // fits and one of 117 does not. Anything shorter than a tag is refused before the unsigned
  // subtraction.
  return sealed >= noise::kTagLength && sealed - noise::kTagLength <= room;
}

}  // namespace

SessionStreamReader::SessionStreamReader(std::unique_ptr<rt::AsyncReader> transport, SharedTransportState state,
                                         SessionId session_id)
    : transport_(std::move(transport)), state_(std::move(state)), session_id_(session_id) {}

// Passes the error through so that a caller can mark the half and return in one step. Nothing here
// clears failed_ again, so the first failure is final.
SessionError SessionStreamReader::fail(SessionError e) {
  failed_ = true;
  mid_message_ = false;
  return e;
}

// Loops because one read may deliver only part of `out`. A result smaller than `out` means the
// transport ended, and the caller decides whether that is a clean end or a cut; errors are
// returned without marking the half failed, which is also left to the callers.
rt::Task<SessionResult<std::size_t>> SessionStreamReader::fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = co_await transport_->read_some(out.subspan(got));
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return io_error(n.error());
    }
    if (*n == 0) break;
    // From the first byte of a record on, stopping would leave the half out of step.
    mid_message_ = true;
    got += *n;
  }
  co_return got;
}

rt::Task<SessionResult<std::optional<std::size_t>>> SessionStreamReader::recv_frame_length() {
  std::uint8_t header[kFrameHeaderSize];
  const std::span<std::uint8_t> header_span(header);
  auto got = co_await fill(header_span);
  if (!got) co_return got.error();
  // No header byte at all is an end between frames, while a single one is a cut header. The length
  // is big endian: bytes 01 10 announce a body of 272 bytes.
  if (*got == 0) co_return std::optional<std::size_t>();
  if (*got < kFrameHeaderSize) co_return io_error(FrameIoError::header_truncated);
  co_return std::optional<std::size_t>((std::size_t{header[0]} << 8) | header[1]);
}

rt::Task<SessionResult<void>> SessionStreamReader::recv_frame_body(std::span<std::uint8_t> body) {
  auto filled = co_await fill(body);
  if (!filled) co_return filled.error();
  if (*filled < body.size()) co_return io_error(FrameIoError::early_eof);
  co_return SessionResult<void>();
}

rt::Task<SessionResult<std::optional<std::size_t>>> SessionStreamReader::recv_frame() {
  auto heading = recv_frame_length();
  auto length = co_await std::move(heading);
  if (!length || !*length) co_return length;
  // Two header bytes cannot announce more than 65,535, which bounds what this buffer is asked to
  // hold. The previous frame in it is overwritten.
  auto reading = recv_frame_body(std::span<std::uint8_t>(buffer_.reserve(**length), **length));
  auto body = co_await std::move(reading);
  if (!body) co_return body.error();
  co_return length;
}

SessionError SessionStreamReader::refuse_misfit(std::span<std::uint8_t> sealed) {
  // Opened where it lies, so that a record that does not open is refused
  // as such before its length is.
  auto opened = state_->open(sealed, sealed);
  if (!opened) return fail(SessionError::crypto("record authentication failed"));
  return fail(SessionError::protocol("message length mismatch"));
}

rt::Task<SessionResult<std::optional<std::size_t>>> SessionStreamReader::recv_sealed() {
  auto framed = co_await recv_frame();
  if (!framed || !*framed) co_return framed;
  const std::span<std::uint8_t> body(buffer_.data(), **framed);
  // Opened in place, so the plaintext starts at buffer_.data() and lasts until the next frame is
  // read.
  auto opened = state_->open(body, body);
  if (!opened) co_return SessionError::crypto("record authentication failed");
  co_return std::optional<std::size_t>(*opened);
}

rt::Task<SessionResult<std::optional<std::uint32_t>>> SessionStreamReader::read_first_record() {
  using Length = std::optional<std::uint32_t>;
  // A read abandoned part-way through a message left the transport inside it.
  if (mid_message_) failed_ = true;
  if (failed_) co_return failed_earlier_error();
  // Checked after the failure test: once the end has arrived, further reads keep answering none
  // without touching the transport.
  if (end_received_) co_return Length();
  message_.trim();
  // When message_ holds no storage, the buffer handed in through give_back() is used before a new
  // one is allocated.
  if (message_.capacity() == 0) message_ = std::move(spare_);

  auto first = co_await recv_sealed();
  if (!first) co_return fail(first.error());
  // A transport that simply stops is a cut stream, even between messages. Only the sealed end
  // marker below counts as a proper end, since the peer must have authenticated it.
  if (!*first) co_return fail(SessionError::truncated());
  const std::size_t n = **first;
  const std::uint8_t* plain = buffer_.data();
  if (n < 4) co_return fail(SessionError::protocol("short record"));
  const std::uint32_t length = read_be32(plain);
  // The marker is tested before the size limit, which it would exceed as a length.
  if (length == kEndMarker) {
    if (n != 4) co_return fail(SessionError::protocol("data after end of stream"));
    end_received_ = true;
    mid_message_ = false;
    co_return Length();
  }
  if (length > kMaxMessageSize) co_return fail(SessionError::too_large(length));
  // The first record may not hold more than the message: a length of 10 with 15 plaintext bytes
  // leaves 11 data bytes and is refused. Fewer are fine, as continuation records bring the rest.
  if (n - 4 > length) co_return fail(SessionError::protocol("message length mismatch"));
  first_data_ = n - 4;
  // A declared length of 16 MiB reserves only 1,114,112 bytes here; the buffer grows later, as
  // records really arrive.
  std::uint8_t* message =
      message_.reserve(std::max(first_data_, std::min<std::size_t>(length, kInitialMessageReserve)), 0, length);
  if (first_data_ != 0) std::memcpy(message, plain + 4, first_data_);
  // mid_message_ stays set even if the message is already complete; the caller clears it when it
  // has all records. A length of 0 is an empty message, distinct from none, which is the end.
  co_return Length(length);
}

rt::Task<SessionResult<std::optional<std::span<const std::uint8_t>>>> SessionStreamReader::read_message_view() {
  using Message = std::optional<std::span<const std::uint8_t>>;
  auto starting = read_first_record();
  auto first = co_await std::move(starting);
  if (!first) co_return first.error();
  if (!*first) co_return Message();
  const std::size_t length = **first;
  std::size_t size = first_data_;
  std::uint8_t* message = message_.data();
  // A message of 100,000 bytes enters with up to 65,515 of them in place; the remaining 34,485
  // then come in one record of 34,501 sealed bytes. The loop does not run when the first record
  // held everything.
  while (size < length) {
    auto framed = co_await recv_frame();
    if (!framed) co_return fail(framed.error());
    if (!*framed) co_return fail(SessionError::truncated());
    const std::span<std::uint8_t> sealed(buffer_.data(), **framed);
    if (!fits_message(sealed.size(), length - size)) co_return refuse_misfit(sealed);
    // Opened straight into the message.
    const std::size_t m = sealed.size() - noise::kTagLength;
    // Growing may move the message, so the pointer is taken anew before the record is opened
    // behind the `size` bytes already there.
    message = message_.reserve(size + m, size, length);
    auto opened = state_->open(sealed, std::span<std::uint8_t>(message + size, m));
    if (!opened) co_return fail(SessionError::crypto("record authentication failed"));
    size += *opened;
  }
  mid_message_ = false;
  co_return Message(std::span<const std::uint8_t>(message_.data(), length));
}

// Needs only the detached cipher and the nonces reserved earlier, not the reader's shared state.
// Input advances by sealed lengths and output by plaintext lengths, so the tags drop out and the
// plaintext lies without gaps.
SessionResult<void> SealedRecords::open() {
  const std::uint8_t* in = sealed_.bytes.get();
  std::uint8_t* out = out_;
  for (std::size_t i = 0; i < lengths_.size(); ++i) {
    const std::size_t sealed = lengths_[i];
    auto opened = cipher_->open_at(first_nonce_ + i, std::span<const std::uint8_t>(in, sealed),
                                   std::span<std::uint8_t>(out, sealed - noise::kTagLength));
    if (!opened) return SessionError::crypto("record authentication failed");
    in += sealed;
    out += *opened;
  }
  // These are updated only after all records opened. The object can then take another batch, whose
  // plaintext continues where this one stopped; after a failure it stays non-empty.
  out_ = out;
  first_nonce_ += lengths_.size();
  lengths_.clear();
  used_ = 0;
  return {};
}

rt::Task<SessionResult<std::optional<std::uint32_t>>> SessionStreamReader::begin_message() {
  // Asking again before the message is taken or skipped returns the same length without reading.
  // Any other read in between finds mid_message_ still set and fails the half.
  if (begun_) co_return begun_;
  auto starting = read_first_record();
  auto first = co_await std::move(starting);
  if (first && *first) begun_ = **first;
  co_return first;
}

rt::Task<SessionResult<void>> SessionStreamReader::skip_message() {
  if (!begun_) co_return SessionError::protocol("no message begun");
  // Clears begun_ at once, so the message cannot be skipped or taken a second time.
  const std::size_t length = *std::exchange(begun_, std::nullopt);
  std::size_t size = first_data_;
  while (size < length) {
    auto framing = recv_frame();
    auto framed = co_await std::move(framing);
    if (!framed) co_return fail(framed.error());
    if (!*framed) co_return fail(SessionError::truncated());
    const std::span<std::uint8_t> sealed(buffer_.data(), **framed);
    if (!fits_message(sealed.size(), length - size)) co_return refuse_misfit(sealed);
    // Opened over itself in the record buffer; the plaintext is not kept, but opening it advances
    // the receive counter past this record.
    auto opened = state_->open(sealed, sealed);
    if (!opened) co_return fail(SessionError::crypto("record authentication failed"));
    size += *opened;
  }
  mid_message_ = false;
  co_return SessionResult<void>();
}

rt::Task<SessionResult<std::optional<DeferredEnvelope>>> SessionStreamReader::recv_envelope_deferred() {
  using Accepted = std::optional<DeferredEnvelope>;
  auto starting = begin_message();
  auto first = co_await std::move(starting);
  if (!first) co_return first.error();
  if (!*first) co_return Accepted();
  // The length may come from an earlier begin_message() or from the call just made; either way the
  // message now belongs to this call.
  begun_.reset();
  const std::size_t length = **first;
  // The whole length is reserved at once, keeping the first record's data. `rest` stores a raw
  // pointer into this buffer, so it must not grow and move later.
  std::uint8_t* message = message_.reserve(length, first_data_, length);
  DeferredEnvelope out;
  SealedRecords& rest = out.rest;
  if (first_data_ < length) {
    const std::size_t remaining = length - first_data_;
    // Rounds up to the number of records if each is as large as allowed: 100,000 remaining bytes
    // make 2 records, and with two 16-byte tags the capacity is 100,032.
    const std::size_t records = (remaining + kMaxRecordPlaintext - 1) / kMaxRecordPlaintext;
    rest.cipher_ = state_->detached_receive();
    rest.sealed_.capacity = remaining + records * noise::kTagLength;
    rest.sealed_.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(rest.sealed_.capacity);
    rest.out_ = message + first_data_;
    // Takes the nonces of the records read so far and opens them here.
    const auto open_now = [&]() -> SessionResult<void> {
      if (rest.lengths_.empty()) return {};
      // The nonces are taken for the whole batch just before it is opened, in arrival order, so
      // the shared counter stands at the next record afterwards.
      auto nonce = state_->reserve_receive(rest.lengths_.size());
      if (!nonce) return crypto_error(nonce.error());
      rest.first_nonce_ = *nonce;
      return rest.open();
    };
    std::size_t planned = first_data_;
    while (planned < length) {
      auto heading = recv_frame_length();
      auto framing = co_await std::move(heading);
      if (!framing) co_return fail(framing.error());
      if (!*framing) co_return fail(SessionError::truncated());
      const std::size_t framed = **framing;
      const bool fits = fits_message(framed, length - planned);
      // Smaller records carry more tags than planned and can fill the buffer early. Opening the
      // batch resets used_ to 0, after which a fitting record has room again. Before a misfit, it
      // also brings the counter to the record that refuse_misfit() opens.
      if (!fits || rest.used_ + framed > rest.sealed_.capacity) {
        // Records smaller than the largest (or a bad one): what came before is opened now.
        if (auto opened = open_now(); !opened) co_return fail(opened.error());
      }
      std::uint8_t* body = fits ? rest.sealed_.bytes.get() + rest.used_ : buffer_.reserve(framed);
      auto reading = recv_frame_body(std::span<std::uint8_t>(body, framed));
      auto filled = co_await std::move(reading);
      if (!filled) co_return fail(filled.error());
      if (!fits) co_return refuse_misfit(std::span<std::uint8_t>(body, framed));
      rest.used_ += framed;
      rest.lengths_.push_back(static_cast<std::uint32_t>(framed));
      planned += framed - noise::kTagLength;
    }
    // The last batch stays sealed, but its nonces are reserved now, so that later reads use the
    // counters after it even if it is opened much later on another thread.
    if (!rest.lengths_.empty()) {
      auto nonce = state_->reserve_receive(rest.lengths_.size());
      if (!nonce) co_return fail(crypto_error(nonce.error()));
      rest.first_nonce_ = *nonce;
    }
  }
  mid_message_ = false;
  const std::span<const std::uint8_t> whole(message, length);
  std::optional<protocol::EnvelopeView> envelope;
  if (!rest.empty()) {
    // The head is read before the rest is open when it lies wholly in the
    // bytes opened so far and the payload runs to the message's end: then
    // nothing the decoder looked at is still sealed.
    auto head = protocol::decode_envelope_view(whole);
    // out_ marks the end of the plaintext opened so far, including batches opened in the loop. An
    // Error message does not stay sealed, because accept() reads its payload.
    const std::uint8_t* known_end = rest.out_;
    if (head && head->p.owned.empty() && head->p.view.data() <= known_end &&
        head->p.view.data() + head->p.view.size() == message + length && head->ty != protocol::MessageType::Error) {
      envelope = std::move(*head);
    } else if (auto opened = rest.open(); !opened) {
      co_return fail(opened.error());
    }
  }
  if (!envelope) {
    auto decoded = protocol::decode_envelope_view(whole);
    // The message was read completely, so a decoding error does not fail the half; the next
    // message can still be read.
    if (!decoded) co_return SessionError::from_protocol(decoded.error());
    envelope = std::move(*decoded);
  }
  if (auto refused = accept(*envelope)) co_return std::move(*refused);
  out.envelope = std::move(*envelope);
  co_return Accepted(std::move(out));
}

// Ids must rise but may skip: after 5, an id of 7 is accepted and a following 6 is a replay. A
// wrong version or session is refused before last_id_ changes.
std::optional<SessionError> SessionStreamReader::accept(const protocol::EnvelopeView& envelope) {
  if (envelope.v != 1) return SessionError::protocol(fmt::format("unsupported envelope version {}", envelope.v));
  if (envelope.sid != session_id_) return SessionError::protocol("envelope from another session");
  if (last_id_ && envelope.id <= *last_id_) return SessionError::replay(envelope.id);
  // Recorded before the Error check, so a peer's Error uses up its id as well.
  last_id_ = envelope.id;
  if (envelope.ty == protocol::MessageType::Error) {
    const auto payload = protocol::read_error_payload(envelope.p.view);
    return SessionError::peer_error(payload.code, payload.message);
  }
  return std::nullopt;
}

rt::Task<SessionResult<std::optional<std::vector<std::uint8_t>>>> SessionStreamReader::read_record() {
  using Message = std::optional<std::vector<std::uint8_t>>;
  auto reading = read_message_view();
  auto view = co_await std::move(reading);
  if (!view) co_return view.error();
  if (!*view) co_return Message();
  Message message(std::in_place, (*view)->begin(), (*view)->end());
  // Only after the copy, since the view points into this buffer.
  message_.trim();
  co_return message;
}

rt::Task<SessionResult<std::optional<protocol::EnvelopeView>>> SessionStreamReader::recv_envelope_view() {
  using Accepted = std::optional<protocol::EnvelopeView>;
  auto reading = read_message_view();
  auto message = co_await std::move(reading);
  if (!message) co_return message.error();
  if (!*message) co_return Accepted();
  auto envelope = protocol::decode_envelope_view(**message);
  if (!envelope) co_return SessionError::from_protocol(envelope.error());
  if (auto refused = accept(*envelope)) co_return std::move(*refused);
  co_return Accepted(std::move(*envelope));
}

rt::Task<SessionResult<std::optional<protocol::Envelope>>> SessionStreamReader::recv_envelope() {
  using Accepted = std::optional<protocol::Envelope>;
  auto receiving = recv_envelope_view();
  auto view = co_await std::move(receiving);
  if (!view) co_return view.error();
  if (!*view) co_return Accepted();
  protocol::EnvelopeView& v = **view;
  protocol::Envelope envelope{v.v, v.id, v.sid, v.ty, v.ts, {}};
  // A payload gathered from pieces already owns its bytes and is moved; a borrowed one is copied,
  // because the next read reuses the buffer.
  if (v.p.owned.empty()) {
    envelope.p.assign(v.p.view.begin(), v.p.view.end());
  } else {
    envelope.p = std::move(v.p.owned);
  }
  co_return Accepted(std::move(envelope));
}

rt::Task<SessionResult<std::vector<std::uint8_t>>> SessionStreamReader::recv_payload(protocol::MessageType expected) {
  auto envelope = co_await recv_envelope();
  if (!envelope) co_return envelope.error();
  if (!*envelope) co_return SessionError::closed("stream ended");
  // The envelope was accepted before its type is checked, so a message of the wrong type is
  // consumed and its id counted.
  auto checked = std::move(**envelope).expect(expected);
  if (!checked) co_return SessionError::from_protocol(checked.error());
  co_return std::move(checked->p);
}

rt::Task<SessionResult<codec::BorrowedBytes>> SessionStreamReader::recv_payload_view(protocol::MessageType expected) {
  auto receiving = recv_envelope_view();
  auto envelope = co_await std::move(receiving);
  if (!envelope) co_return envelope.error();
  if (!*envelope) co_return SessionError::closed("stream ended");
  // A peer's Error came back as its error already.
  if ((*envelope)->ty != expected)
    co_return SessionError::from_protocol(protocol::ProtocolError::expected(expected, (*envelope)->ty));
  // A borrowed payload still points into message_, so taking it out of the envelope does not
  // extend its life.
  co_return std::move((*envelope)->p);
}

}  // namespace vhb::session
