#include "session/session_stream.hpp"

#include <boost/asio/error.hpp>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "rt/deadline.hpp"
#include "session/frame_io_error.hpp"

namespace vhb::session {

namespace {

constexpr std::size_t kFrameHeaderSize = 2;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
// The buffer of an incoming message never starts larger than this, whatever
// its declared length; a 1 MiB file chunk with its heads fits at once, so a
// fresh buffer for each chunk (a reader that hands its buffers on) is never
// grown and copied part-way.
constexpr std::size_t kInitialMessageReserve = 1024 * 1024 + 64 * 1024;

bool interrupted(const boost::system::error_code& ec) { return ec == boost::asio::error::interrupted; }

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void write_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

constexpr std::size_t kSmallestRecordBuffer = 512;
constexpr std::size_t kLargestRecordBuffer = kFrameHeaderSize + kRecordBufferSize;

SessionError failed_earlier_error() { return SessionError::protocol("stream failed earlier"); }

// Whether a continuation record of `sealed` bytes fits the `room` its message has left.
bool fits_message(std::size_t sealed, std::size_t room) {
  return sealed >= noise::kTagLength && sealed - noise::kTagLength <= room;
}

}  // namespace

std::uint8_t* RecordBuffer::reserve(std::size_t size) {
  if (size > owned_.capacity) {
    // Only bytes written into it are ever read back, so it needs no zero fill.
    const std::size_t grown =
        std::min(std::max({size, 2 * owned_.capacity, kSmallestRecordBuffer}), kLargestRecordBuffer);
    owned_.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    owned_.capacity = grown;
  }
  return owned_.bytes.get();
}

std::uint8_t* MessageBuffer::reserve(std::size_t size, std::size_t kept, std::size_t limit) {
  if (size > owned_.capacity) {
    const std::size_t grown = std::max(size, std::min(2 * owned_.capacity, limit));
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (kept != 0) std::memcpy(bytes.get(), owned_.bytes.get(), kept);
    owned_.bytes = std::move(bytes);
    owned_.capacity = grown;
  }
  return owned_.bytes.get();
}

void MessageBuffer::trim() {
  if (owned_.capacity > kKeptMessageBuffer) owned_ = OwnedBytes();
}

// ---- receiving half ---------------------------------------------------------------

SessionStreamReader::SessionStreamReader(std::unique_ptr<rt::AsyncReader> transport, SharedTransportState state,
                                         SessionId session_id)
    : transport_(std::move(transport)), state_(std::move(state)), session_id_(session_id) {}

SessionError SessionStreamReader::fail(SessionError e) {
  failed_ = true;
  mid_message_ = false;
  return e;
}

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
  auto opened = state_->open(body, body);
  if (!opened) co_return SessionError::crypto("record authentication failed");
  co_return std::optional<std::size_t>(*opened);
}

rt::Task<SessionResult<std::optional<std::uint32_t>>> SessionStreamReader::read_first_record() {
  using Length = std::optional<std::uint32_t>;
  // A read abandoned part-way through a message left the transport inside it.
  if (mid_message_) failed_ = true;
  if (failed_) co_return failed_earlier_error();
  if (end_received_) co_return Length();
  message_.trim();
  if (message_.capacity() == 0) message_ = std::move(spare_);

  auto first = co_await recv_sealed();
  if (!first) co_return fail(first.error());
  if (!*first) co_return fail(SessionError::truncated());
  const std::size_t n = **first;
  const std::uint8_t* plain = buffer_.data();
  if (n < 4) co_return fail(SessionError::protocol("short record"));
  const std::uint32_t length = read_be32(plain);
  if (length == kEndMarker) {
    if (n != 4) co_return fail(SessionError::protocol("data after end of stream"));
    end_received_ = true;
    mid_message_ = false;
    co_return Length();
  }
  if (length > kMaxMessageSize) co_return fail(SessionError::too_large(length));
  if (n - 4 > length) co_return fail(SessionError::protocol("message length mismatch"));
  first_data_ = n - 4;
  std::uint8_t* message =
      message_.reserve(std::max(first_data_, std::min<std::size_t>(length, kInitialMessageReserve)), 0, length);
  if (first_data_ != 0) std::memcpy(message, plain + 4, first_data_);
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
  while (size < length) {
    auto framed = co_await recv_frame();
    if (!framed) co_return fail(framed.error());
    if (!*framed) co_return fail(SessionError::truncated());
    const std::span<std::uint8_t> sealed(buffer_.data(), **framed);
    if (!fits_message(sealed.size(), length - size)) co_return refuse_misfit(sealed);
    // Opened straight into the message.
    const std::size_t m = sealed.size() - noise::kTagLength;
    message = message_.reserve(size + m, size, length);
    auto opened = state_->open(sealed, std::span<std::uint8_t>(message + size, m));
    if (!opened) co_return fail(SessionError::crypto("record authentication failed"));
    size += *opened;
  }
  mid_message_ = false;
  co_return Message(std::span<const std::uint8_t>(message_.data(), length));
}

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
  out_ = out;
  first_nonce_ += lengths_.size();
  lengths_.clear();
  used_ = 0;
  return {};
}

rt::Task<SessionResult<std::optional<DeferredEnvelope>>> SessionStreamReader::recv_envelope_deferred() {
  using Accepted = std::optional<DeferredEnvelope>;
  auto starting = read_first_record();
  auto first = co_await std::move(starting);
  if (!first) co_return first.error();
  if (!*first) co_return Accepted();
  const std::size_t length = **first;
  std::uint8_t* message = message_.reserve(length, first_data_, length);
  DeferredEnvelope out;
  SealedRecords& rest = out.rest;
  if (first_data_ < length) {
    const std::size_t remaining = length - first_data_;
    const std::size_t records = (remaining + kMaxRecordPlaintext - 1) / kMaxRecordPlaintext;
    rest.cipher_ = state_->detached_receive();
    rest.sealed_.capacity = remaining + records * noise::kTagLength;
    rest.sealed_.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(rest.sealed_.capacity);
    rest.out_ = message + first_data_;
    // Takes the nonces of the records read so far and opens them here.
    const auto open_now = [&]() -> SessionResult<void> {
      if (rest.lengths_.empty()) return {};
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
    if (!decoded) co_return SessionError::from_protocol(decoded.error());
    envelope = std::move(*decoded);
  }
  if (auto refused = accept(*envelope)) co_return std::move(*refused);
  out.envelope = std::move(*envelope);
  co_return Accepted(std::move(out));
}

std::optional<SessionError> SessionStreamReader::accept(const protocol::EnvelopeView& envelope) {
  if (envelope.v != 1) return SessionError::protocol(fmt::format("unsupported envelope version {}", envelope.v));
  if (envelope.sid != session_id_) return SessionError::protocol("envelope from another session");
  if (last_id_ && envelope.id <= *last_id_) return SessionError::replay(envelope.id);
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
  co_return std::move((*envelope)->p);
}

// ---- sending half -----------------------------------------------------------------

SessionStreamWriter::SessionStreamWriter(std::unique_ptr<rt::AsyncWriter> transport, SharedTransportState state,
                                         SessionId session_id)
    : transport_(std::move(transport)), state_(std::move(state)), session_id_(session_id) {}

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

rt::Task<SessionResult<void>> SessionStreamWriter::send_sealed(std::span<const std::uint8_t> plaintext) {
  // The buffer holds the plaintext already when it was laid out in place.
  std::uint8_t* frame = buffer_.data();
  const std::span<std::uint8_t> body(frame + kFrameHeaderSize, plaintext.size() + noise::kTagLength);
  auto sealed = state_->seal(plaintext, body);
  if (!sealed) co_return crypto_error(sealed.error());
  // From the first sealed record on, the peer's counter expects this record.
  mid_message_ = true;
  frame[0] = static_cast<std::uint8_t>(*sealed >> 8);
  frame[1] = static_cast<std::uint8_t>(*sealed);
  auto writing = write_all(std::span<const std::uint8_t>(frame, kFrameHeaderSize + *sealed));
  co_return co_await std::move(writing);
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_all(std::span<const std::uint8_t> rest) {
  while (!rest.empty()) {
    auto n = co_await transport_->write_some(rest);
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return io_error(n.error());
    }
    if (*n == 0) co_return io_error(FrameIoError::write_zero);
    rest = rest.subspan(*n);
  }
  co_return SessionResult<void>();
}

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

rt::Task<SessionResult<void>> SessionStreamWriter::write_prefixed(std::uint32_t prefix,
                                                                   std::span<const std::uint8_t> bytes) {
  // The first record is built in place behind the frame header and sealed
  // there; the buffer gets room for the largest record of this message.
  const std::size_t head = std::min(bytes.size(), kMaxFirstRecordData);
  buffer_.reserve(kFrameHeaderSize + std::min(4 + bytes.size(), kMaxRecordPlaintext) + noise::kTagLength);
  std::uint8_t* first = buffer_.data() + kFrameHeaderSize;
  write_be32(first, prefix);
  if (head != 0) std::memcpy(first + 4, bytes.data(), head);
  const std::span<const std::uint8_t> first_plaintext(first, 4 + head);
  auto sent = co_await send_sealed(first_plaintext);
  if (!sent) co_return sent;
  auto rest = write_continuations(bytes.subspan(head));
  co_return co_await std::move(rest);
}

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
  if (message.size() > kMaxMessageSize) co_return SessionError::too_large(message.size());
  const auto length = static_cast<std::uint32_t>(message.size());
  auto written = co_await write_prefixed(length, message);
  co_return written;
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_end() {
  if (finished_) co_return SessionResult<void>();
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  const std::span<const std::uint8_t> nothing;
  auto written = co_await write_prefixed(kEndMarker, nothing);
  if (!written) co_return written;
  finished_ = true;
  auto shut = co_await transport_->shutdown();
  if (!shut) co_return io_error(shut.error());
  co_return SessionResult<void>();
}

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

namespace {

// The message of `envelope` around `bytes`: its length and envelope head
// written in front of them in `buffer`, or, without a buffer or its room,
// all of it copied into `copied`.
std::span<const std::uint8_t> lay_out_message(const protocol::Envelope& envelope, PayloadBuffer* buffer,
                                              std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& copied) {
  const std::vector<std::uint8_t> head = protocol::encode_envelope_head(envelope, bytes.size());
  std::uint8_t length[4];
  write_be32(length, static_cast<std::uint32_t>(std::min<std::size_t>(head.size() + bytes.size(), kEndMarker)));
  if (buffer == nullptr || buffer->headroom() < sizeof length + head.size()) {
    // A buffer without the room: the same message, copied.
    copied.reserve(sizeof length + head.size() + bytes.size());
    copied.assign(length, length + sizeof length);
    copied.insert(copied.end(), head.begin(), head.end());
    copied.insert(copied.end(), bytes.begin(), bytes.end());
    return copied;
  }
  buffer->prepend(head);
  buffer->prepend(length);
  return buffer->bytes();
}

}  // namespace

std::span<const std::uint8_t> SessionStreamWriter::lay_out(protocol::MessageType ty, PayloadBuffer& payload,
                                                           std::vector<std::uint8_t>& copied) {
  return lay_out_message(next_envelope(ty), &payload, payload.bytes(), copied);
}

rt::Task<SessionResult<void>> SessionStreamWriter::send_payload_in_place(protocol::MessageType ty,
                                                                          PayloadBuffer& payload) {
  std::vector<std::uint8_t> copied;
  const std::span<const std::uint8_t> message = lay_out(ty, payload, copied);
  auto refusing = refuse_write();
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  if (message.size() - 4 > kMaxMessageSize) co_return SessionError::too_large(message.size() - 4);
  // Every record, the first with the length in front, sealed from the buffer.
  buffer_.reserve(kFrameHeaderSize + std::min(message.size(), kMaxRecordPlaintext) + noise::kTagLength);
  auto written = write_continuations(message);
  co_return co_await std::move(written);
}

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
  sealed_ = true;
  return {};
}

rt::Task<SessionResult<PendingSeal>> SessionStreamWriter::begin_sealed() {
  // Unlike other writes, it may follow messages begun and not written yet.
  auto refusing = refuse_write(true);
  if (auto refusal = co_await std::move(refusing)) co_return std::move(*refusal);
  PendingSeal pending;
  pending.envelope_ = next_envelope(protocol::MessageType{});
  pending.state_ = state_;
  if (!seal_turn_) seal_turn_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (begun_ == 0) seal_turn_->store(pending.envelope_.id, std::memory_order_relaxed);
  pending.seal_turn_ = seal_turn_;
  // A spare the transport no longer holds. The fence orders the transport's
  // last use of the bytes before our writing into them.
  for (auto& spare : spare_frames_) {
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

SessionResult<SealedMessage> PendingSeal::seal(protocol::MessageType ty, std::span<const std::uint8_t> payload) {
  return lay_out_and_seal(ty, nullptr, payload);
}

SessionResult<SealedMessage> PendingSeal::lay_out_and_seal(protocol::MessageType ty, PayloadBuffer* buffer,
                                                           std::span<const std::uint8_t> bytes) {
  if (!state_) return SessionError::protocol("stream failed earlier");
  if (seal_turn_->load(std::memory_order_acquire) != envelope_.id) {
    return SessionError::protocol("message sealed before the one begun ahead of it");
  }
  envelope_.ty = ty;
  envelope_.ts = protocol::unix_time_ms();
  SealedMessage out;
  out.message_ = lay_out_message(envelope_, buffer, bytes, out.copied_);
  if (out.message_.size() - 4 > kMaxMessageSize) return SessionError::too_large(out.message_.size() - 4);
  const std::size_t records = (out.message_.size() + kMaxRecordPlaintext - 1) / kMaxRecordPlaintext;
  out.frames_size_ = out.message_.size() + records * (kFrameHeaderSize + noise::kTagLength);
  if (spare_frames_.capacity >= out.frames_size_) {
    out.frames_ = std::move(spare_frames_);
  } else {
    out.frames_.bytes = std::make_shared_for_overwrite<std::uint8_t[]>(out.frames_size_);
    out.frames_.capacity = out.frames_size_;
  }
  auto nonce = state_->reserve_send(records);
  if (!nonce) return crypto_error(nonce.error());
  out.first_nonce_ = *nonce;
  out.id_ = envelope_.id;
  // The next begun message may take its nonces now.
  seal_turn_->store(envelope_.id + 1, std::memory_order_release);
  out.cipher_ = state_->detached_send();
  // Sealed once: a second seal of this message would reuse its id.
  state_.reset();
  auto sealed = out.seal();
  if (!sealed) return sealed.error();
  // Only the frames are written: the bytes they were sealed from may go.
  out.message_ = {};
  out.copied_ = {};
  return out;
}

rt::Task<SessionResult<void>> SessionStreamWriter::write_sealed(SealedMessage message) {
  // A message begun and never sealed leaves the peer's counter behind ours;
  // one written ahead of a message begun before it, the peer's ids.
  if (failed_ || !message.sealed_ || begun_ == 0 || message.id_ != next_id_ - begun_) {
    co_return co_await failed_earlier();
  }
  const auto frames = rt::Bytes::sharing(message.frames_.bytes,
                                         std::span<const std::uint8_t>(message.frames_.bytes.get(), message.frames_size_));
  auto writing = write_all_shared(frames);
  auto written = co_await std::move(writing);
  if (!written) co_return written;
  begun_ -= 1;
  if (message.frames_.capacity <= MessageBuffer::kKeptMessageBuffer && spare_frames_.size() < kSpareFrames)
    spare_frames_.push_back(std::move(message.frames_));
  co_return SessionResult<void>();
}

rt::Task<SessionResult<void>> SessionStreamWriter::flush() {
  auto flushed = co_await transport_->flush();
  if (!flushed) co_return io_error(flushed.error());
  co_return SessionResult<void>();
}

// ---- the whole stream -------------------------------------------------------------

SessionStream SessionStream::create(std::uint8_t kind, std::unique_ptr<rt::AsyncWriter> writer,
                                    std::unique_ptr<rt::AsyncReader> reader, SharedTransportState transport,
                                    SessionId session_id) {
  SessionStream s;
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
  co_return *drained;
}

}  // namespace vhb::session
