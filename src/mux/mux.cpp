#include "mux/mux.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "mux/held_bytes.hpp"
#include "mux/inbound_buffer.hpp"
#include "mux/mux_frame.hpp"
#include "mux/outbound_queue.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "rt/spawn.hpp"

namespace vhb::mux {

namespace {

using transport::TransportError;
using transport::TransportResult;
using transport::TransportStream;

constexpr std::size_t kReadBufferSize = 262144;
// What a closing reader reads (and discards) at a time.
constexpr std::size_t kDrainBufferSize = 16384;
constexpr std::size_t kWriteBatchLimit = 262144;
constexpr std::size_t kFullFrame = MUX_HEADER_LEN + MAX_FRAME_PAYLOAD;
constexpr std::uint64_t kCreditCeiling = 0xFFFFFFFFull;
constexpr std::size_t kMaxWritePerCall = OutboundQueue::kFramesPerWrite * MAX_FRAME_PAYLOAD;
// How long a connection that has ended still gives the peer to take our last
// frames, and to end its side, before its pipe is let go.
constexpr auto kCloseLinger = std::chrono::seconds(1);
// On the dialing side, what the peer's streams may hold together before the
// session is authenticated: the responder may open streams as soon as it has
// accepted the session, and this side learns of the acceptance only after
// the reader has handled the rest of the read that brought it. So the
// allowance is what one read buffer of frames can make streams hold: its
// bytes, and a chunk's overhead for each full frame it can bring.
constexpr std::int64_t kPreauthAllowance = static_cast<std::int64_t>(
    kReadBufferSize + (kReadBufferSize / MAX_FRAME_PAYLOAD + 2) * InboundBuffer::kChunkOverhead);
// Credits and stream ends waiting for the writer, beyond which the next
// inbound stream waits (and with it the peer's frames).
constexpr std::size_t kStreamEntryCapacity = MAX_STREAMS;

// What a peer's stream may make us hold before the session is authenticated.
enum class PreauthCredit : std::uint8_t {
  full,       // our own streams, the accepting side's first inbound stream, any stream once authenticated
  allowance,  // the dialing side's inbound streams: a small budget shared by all of them
  none,       // the accepting side's later inbound streams: reset when they send
};

// One live stream of the table.
struct StreamEntry {
  StreamEntry(std::uint64_t serial, std::shared_ptr<HeldBytes> account, PreauthCredit preauth)
      : serial(serial), preauth(preauth), inbound(std::move(account), preauth == PreauthCredit::allowance) {}
  const std::uint64_t serial;  // no other stream of the connection has it, whatever its id
  const PreauthCredit preauth;
  rt::Semaphore credit{INITIAL_STREAM_WINDOW};  // bytes this side may still send
  InboundBuffer inbound;
  std::atomic<std::uint32_t> unacked{0};  // received, not yet credited back
  std::atomic<std::uint32_t> window{INITIAL_STREAM_WINDOW};
  std::atomic<std::uint8_t> finished_halves{0};
  // Each direction counts once towards finished_halves.
  std::atomic<bool> sending_ended{false};
  std::atomic<bool> receiving_ended{false};
  std::atomic<bool> fin_received{false};
  // The user's halves are gone. Without a reader nothing more is delivered
  // or credited back; with both gone the next DATA is answered with RESET.
  std::atomic<bool> reader_released{false};
  std::atomic<bool> writer_released{false};
};

class MuxState : public std::enable_shared_from_this<MuxState> {
 public:
  MuxState(rt::Executor ex, transport::PeerEndpoint remote, transport::TransportKind kind, bool dialer)
      : ex_(std::move(ex)), remote_(std::move(remote)), kind_(kind), dialer_(dialer), next_id_(dialer ? 1 : 2) {
    auto [atx, arx] = rt::channel<TransportStream>(STREAM_ACCEPT_CAPACITY);
    accept_tx_ = std::move(atx);
    accept_rx_ = std::move(arx);
  }

  rt::Executor ex_;
  transport::PeerEndpoint remote_;
  transport::TransportKind kind_;
  const bool dialer_;
  OutboundQueue outbound_{FRAME_QUEUE_CAPACITY, kStreamEntryCapacity};
  rt::Sender<TransportStream> accept_tx_;
  rt::Receiver<TransportStream> accept_rx_;
  rt::AsyncMutex accept_lock_;
  // The reader and writer tasks on `ex_` and the users of the streams and of
  // the handle, who may be on other threads: the last handle shuts the
  // connection down where it goes (a session's last copy may go on a
  // worker-pool thread).
  std::mutex table_mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<StreamEntry>> table_;
  bool first_inbound_seen_ = false;  // under table_mutex_
  rt::CancellationToken token_;
  // Fires kCloseLinger after the end: the writer stops waiting on the peer.
  rt::CancellationToken give_up_;
  std::shared_ptr<rt::ScheduledTimer> give_up_timer_;  // under reason_mutex_
  std::shared_ptr<transport::StatsCounters> counters_ = std::make_shared<transport::StatsCounters>();
  std::shared_ptr<HeldBytes> held_ = std::make_shared<HeldBytes>();
  // shutdown() runs where the reader ends or where the last handle goes;
  // users read the reason on their own threads.
  mutable std::mutex reason_mutex_;
  std::optional<std::string> close_reason_;
  std::atomic<bool> close_sent_{false};
  std::atomic<bool> authenticated_{false};
  // Set before the tasks start: copied writes lend their buffers to the
  // writer (see LentBytes) rather than being copied into the queue.
  bool lends_ = false;
  // The lending lock: the writer sends lent bytes under it, a lent write
  // that leaves before they are sent copies them under it.
  std::mutex lend_mutex_;
  std::atomic<std::uint32_t> next_id_;
  std::atomic<std::uint64_t> next_serial_{1};

  std::string close_reason() const {
    std::lock_guard lock(reason_mutex_);
    return close_reason_.value_or("closed");
  }

  std::shared_ptr<StreamEntry> find(std::uint32_t id) {
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second;
  }

  // Takes the stream out of the table if `entry` is still the one under its id.
  bool remove(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    std::shared_ptr<StreamEntry> gone;
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(id);
    if (it == table_.end() || it->second != entry) return false;
    gone = std::move(it->second);
    table_.erase(it);
    return true;
  }

  bool is_live(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) { return find(id) == entry; }

  // The stream is abandoned: it goes, with what it sent, and nothing more is
  // sent on it after the RESET.
  void reset_stream(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    if (!remove(id, entry)) return;
    entry->credit.close();
    entry->inbound.drop();
    outbound_.end_stream(id, entry->serial, FrameType::Reset);
  }

  // Keeps the first reason, ends every stream and wakes everything that waits.
  void shutdown(std::string reason) {
    {
      std::lock_guard lock(reason_mutex_);
      if (!close_reason_) close_reason_ = std::move(reason);
      if (!give_up_timer_) {
        give_up_timer_ = rt::clock().schedule(ex_, rt::clock().now() + kCloseLinger, [t = give_up_] { t.cancel(); });
      }
    }
    token_.cancel();
    std::unordered_map<std::uint32_t, std::shared_ptr<StreamEntry>> all;
    {
      std::lock_guard lock(table_mutex_);
      all.swap(table_);
      for (auto& [id, entry] : all) entry->credit.close();
    }
    // Streams still waiting to be accepted are dead now; they hold this state
    // and it holds them, so they are let go here (dropping them sends nothing:
    // the token is cancelled and the table is empty).
    while (auto dead = accept_rx_.take()) {
    }
  }

  // The writer has let go of the peer: the give-up timer has nothing left to end.
  void writer_done() {
    std::lock_guard lock(reason_mutex_);
    if (give_up_timer_) give_up_timer_->cancel();
  }

  // The last user handle is gone: nobody can use the connection any more.
  void abandon() {
    if (token_.is_cancelled()) return;
    if (!close_sent_.exchange(true)) outbound_.close_with(rt::Bytes::copy_from(std::string_view("closed")));
    shutdown("closed");
  }

  void sending_ended(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    if (!entry->sending_ended.exchange(true)) stream_half_done(id, entry);
  }
  void receiving_ended(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    if (!entry->receiving_ended.exchange(true)) stream_half_done(id, entry);
  }

  // The local reader is gone before the end: what it kept is freed. Only the
  // writer's direction remains, which may go on to its end; the peer's FIN
  // (now or later) still ends the other one.
  void release_reader(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    entry->reader_released.store(true);
    entry->inbound.drop();
    if (entry->fin_received.load()) receiving_ended(id, entry);
    reset_if_peer_stuck(id, entry);
  }

  // Both halves gone while the peer, out of window, waits to send more: no
  // DATA of its own can come to be answered with RESET, so it would wait
  // for credit for as long as the connection lasts. It is reset now, behind
  // whatever this side still has queued on the stream.
  void reset_if_peer_stuck(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    if (!entry->reader_released.load() || !entry->writer_released.load() || entry->fin_received.load()) return;
    if (entry->unacked.load() < entry->window.load()) return;
    reset_stream(id, entry);
  }

  // One direction of a stream finished normally; the stream leaves the table after both.
  void stream_half_done(std::uint32_t id, const std::shared_ptr<StreamEntry>& entry) {
    std::shared_ptr<StreamEntry> gone;
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(id);
    if (it == table_.end() || it->second != entry) return;
    if (it->second->finished_halves.fetch_add(1) == 1) {
      gone = std::move(it->second);
      table_.erase(it);
    }
  }

  TransportResult<TransportStream> register_stream(std::uint32_t id, bool inbound);
  rt::Task<TransportResult<TransportStream>> open();
  std::optional<TransportResult<TransportStream>> try_open();
  rt::Task<TransportResult<TransportStream>> accept();
  rt::Task<void> close(std::string reason);
};

// ---- the user's halves of a stream ----------------------------------------------

class StreamReader final : public rt::AsyncReader {
 public:
  StreamReader(std::shared_ptr<MuxState> mux, std::uint32_t id, std::shared_ptr<StreamEntry> entry)
      : mux_(std::move(mux)), id_(id), entry_(std::move(entry)) {}

  ~StreamReader() override {
    if (ended_) return;
    mux_->release_reader(id_, entry_);
  }

  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    if (buf.empty() || ended_) co_return std::size_t{0};
    const std::size_t n = co_await entry_->inbound.read(buf, mux_->token_);
    if (n == 0) {
      ended_ = true;
      // After the peer's FIN the stream has ended; after the connection's end the token fired.
      if (entry_->inbound.ended()) mux_->receiving_ended(id_, entry_);
      co_return std::size_t{0};
    }
    // Credit goes back without waiting, so that an abandoned read never loses bytes it already copied.
    credit_back(static_cast<std::uint32_t>(n));
    co_return n;
  }

 private:
  // Returns credit for delivered bytes and grows the window as data flows.
  void credit_back(std::uint32_t len) {
    pending_ += len;
    consumed_ += len;
    std::uint32_t extra = 0;
    if (window_ < MAX_STREAM_WINDOW && consumed_ >= 2ull * window_) {
      const std::uint32_t grown = std::min<std::uint32_t>(window_ * 2, MAX_STREAM_WINDOW);
      consumed_ = 0;
      entry_->window.store(grown);
      extra = grown - window_;
      window_ = grown;
    }
    if (extra != 0 || pending_ >= window_ / 4) {
      entry_->unacked.fetch_sub(pending_);
      const std::uint32_t credit = pending_ + extra;
      pending_ = 0;
      if (mux_->find(id_) == entry_) mux_->outbound_.add_credit(id_, entry_->serial, credit);
    }
  }

  std::shared_ptr<MuxState> mux_;
  std::uint32_t id_;
  std::shared_ptr<StreamEntry> entry_;
  bool ended_ = false;
  std::uint32_t pending_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint32_t window_ = INITIAL_STREAM_WINDOW;
};

class StreamWriter final : public rt::AsyncWriter {
 public:
  StreamWriter(std::shared_ptr<MuxState> mux, std::uint32_t id, std::shared_ptr<StreamEntry> entry)
      : mux_(std::move(mux)), id_(id), entry_(std::move(entry)) {}

  ~StreamWriter() override {
    // Dropping the writer ends this direction as a shutdown would.
    if (!shut_) end_sending();
    entry_->writer_released.store(true);
    mux_->reset_if_peer_stuck(id_, entry_);
  }

  // On a pipe that lends (MuxState::lends_), the frames of a write of at
  // least a whole frame keep their payloads in `buf`, and the call returns
  // once they are on the wire. Otherwise they are slices of one copy of what
  // the call takes: that copy is cheap for small writes, and it lets many of
  // them go out in one pipe write.
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    if (mux_->lends_ && buf.size() >= MAX_FRAME_PAYLOAD) return write_lent(buf);
    return write_frames(buf, [](std::span<const std::uint8_t> taken) { return rt::Bytes::copy_from(taken); });
  }

  // The frames' payloads are slices of `bytes`: nothing is copied.
  rt::Task<rt::IoResult<std::size_t>> write_some_shared(const rt::Bytes& bytes) override {
    return write_frames(bytes.span(),
                        [&bytes](std::span<const std::uint8_t> taken) { return bytes.slice(0, taken.size()); });
  }

  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }

  rt::Task<rt::IoResult<void>> shutdown() override {
    if (!shut_) end_sending();
    co_return rt::IoResult<void>();
  }

 private:
  // FIN after the data queued before it, unless the stream has left the
  // table (reset, refused, or the connection ended): then nothing more goes.
  void end_sending() {
    shut_ = true;
    if (mux_->token_.is_cancelled() || !mux_->is_live(id_, entry_)) return;
    mux_->outbound_.end_stream(id_, entry_->serial, FrameType::Fin);
    mux_->sending_ended(id_, entry_);
  }

  using Frames = std::array<MuxFrame, kMaxWritePerCall / MAX_FRAME_PAYLOAD>;

  // Credit for what a call of `wanted` bytes sends, taken for each whole
  // chunk: the first waits for it, further chunks of this call go only while
  // credit is at hand (all of them at once when there is enough). Gives the
  // bytes it took credit for. The peer's RESET or the connection's end closes it.
  rt::Task<rt::IoResult<std::size_t>> take_credit(std::size_t size) {
    const std::size_t wanted = std::min(size, kMaxWritePerCall);
    std::size_t take = std::min<std::size_t>(size, MAX_FRAME_PAYLOAD);
    if (auto all = entry_->credit.try_acquire(wanted)) {
      all->forget();
      take = wanted;
    } else if (auto ready = entry_->credit.try_acquire(take)) {
      ready->forget();
    } else {
      auto permit = co_await entry_->credit.acquire(mux_->token_, take);
      if (!permit) co_return boost::system::error_code(boost::asio::error::connection_reset);
      permit->forget();
    }
    while (take < wanted) {
      const std::size_t more = std::min<std::size_t>(wanted - take, MAX_FRAME_PAYLOAD);
      auto extra = entry_->credit.try_acquire(more);
      if (!extra) break;
      extra->forget();
      take += more;
    }
    co_return take;
  }

  // Queues the frames together, when the queue has room for them all (room
  // at hand is taken without a wait). False once the connection has ended.
  rt::Task<bool> queue(std::span<MuxFrame> frames) {
    if (mux_->outbound_.try_send_all(frames, entry_->serial, mux_->token_)) co_return true;
    auto sending = mux_->outbound_.send_all(frames, entry_->serial, mux_->token_);
    co_return co_await std::move(sending);
  }

  // Queues DATA frames of `buf`, their payloads slices of what `payload_of`
  // gives for the part taken. `buf` (and what `payload_of` refers to)
  // outlives the call: the caller awaits it.
  template <class PayloadOf>
  rt::Task<rt::IoResult<std::size_t>> write_frames(std::span<const std::uint8_t> buf, PayloadOf payload_of) {
    if (shut_) co_return boost::system::error_code(boost::asio::error::shut_down);
    if (buf.empty()) co_return std::size_t{0};
    auto credit = co_await take_credit(buf.size());
    if (!credit) co_return credit.error();
    const std::size_t take = *credit;
    const rt::Bytes payload = payload_of(buf.first(take));
    Frames frames;
    std::size_t count = 0;
    for (std::size_t at = 0; at < take; at += MAX_FRAME_PAYLOAD) {
      frames[count++] =
          MuxFrame{payload.slice(at, std::min<std::size_t>(take - at, MAX_FRAME_PAYLOAD)), id_, FrameType::Data};
    }
    if (!co_await queue(std::span(frames).first(count))) {
      co_return boost::system::error_code(boost::asio::error::connection_aborted);
    }
    co_return take;
  }

  // However a lent write ends, nothing touches its buffer afterwards: bytes
  // not yet sent are copied for the writer under the lending lock.
  class TakeBackLoan {
   public:
    TakeBackLoan(std::mutex& lending, LentBytes& lent) : lending_(lending), lent_(lent) {}
    TakeBackLoan(const TakeBackLoan&) = delete;
    TakeBackLoan& operator=(const TakeBackLoan&) = delete;
    ~TakeBackLoan() {
      std::lock_guard lock(lending_);
      if (lent_.frames_unsent == 0 || lent_.left) return;
      lent_.copy = rt::Bytes::copy_from(lent_.lent);
      lent_.left = true;
    }

   private:
    std::mutex& lending_;
    LentBytes& lent_;
  };

  // As write_frames, but the frames' payloads stay in `buf` until the writer
  // has sent them, which the call waits for: the copy of every byte into the
  // queue is saved. Should the connection end first, the call returns what
  // it queued as a copied write would (the writer may still send it, from a
  // copy); an aborted call copies what is not sent yet and the writer sends
  // that.
  rt::Task<rt::IoResult<std::size_t>> write_lent(std::span<const std::uint8_t> buf) {
    if (shut_) co_return boost::system::error_code(boost::asio::error::shut_down);
    if (buf.empty()) co_return std::size_t{0};
    auto credit = co_await take_credit(buf.size());
    if (!credit) co_return credit.error();
    const std::size_t take = *credit;
    auto lent = std::make_shared<LentBytes>();
    lent->lent = buf.first(take);
    Frames frames;
    std::size_t count = 0;
    for (std::size_t at = 0; at < take; at += MAX_FRAME_PAYLOAD) {
      const auto part = lent->lent.subspan(at, std::min<std::size_t>(take - at, MAX_FRAME_PAYLOAD));
      frames[count++] = MuxFrame{rt::Bytes::sharing(lent, part), id_, FrameType::Data, lent, at};
    }
    lent->frames_unsent = count;
    const TakeBackLoan take_back(mux_->lend_mutex_, *lent);
    if (!co_await queue(std::span(frames).first(count))) {
      co_return boost::system::error_code(boost::asio::error::connection_aborted);
    }
    (void)co_await lent->sent.wait(mux_->token_);
    co_return take;
  }

  std::shared_ptr<MuxState> mux_;
  std::uint32_t id_;
  std::shared_ptr<StreamEntry> entry_;
  bool shut_ = false;
};

TransportResult<TransportStream> MuxState::register_stream(std::uint32_t id, bool inbound) {
  std::shared_ptr<StreamEntry> entry;
  {
    std::lock_guard lock(table_mutex_);
    if (table_.size() >= MAX_STREAMS) return TransportError::other("too many streams");
    PreauthCredit preauth = PreauthCredit::full;
    if (inbound && !authenticated_.load()) {
      // The accepting side's first inbound stream carries the session handshake.
      if (dialer_) {
        preauth = PreauthCredit::allowance;
      } else if (first_inbound_seen_) {
        preauth = PreauthCredit::none;
      }
    }
    if (inbound) first_inbound_seen_ = true;
    entry = std::make_shared<StreamEntry>(next_serial_.fetch_add(1), held_, preauth);
    table_.emplace(id, entry);
  }
  TransportStream s;
  s.reader = std::make_unique<StreamReader>(shared_from_this(), id, entry);
  s.writer = std::make_unique<StreamWriter>(shared_from_this(), id, entry);
  s.id = id;
  return transport::counted(std::move(s), counters_);
}

rt::Task<TransportResult<TransportStream>> MuxState::open() {
  auto self = shared_from_this();
  if (token_.is_cancelled()) co_return TransportError::closed(close_reason());
  const std::uint32_t id = next_id_.fetch_add(2);
  auto stream = register_stream(id, false);
  if (!stream) co_return stream.error();
  const auto entry = find(id);
  MuxFrame open{rt::Bytes(), id, FrameType::Open};
  const bool sent = entry && co_await outbound_.send(std::move(open), entry->serial, token_);
  if (!sent) co_return TransportError::closed(close_reason());
  counters_->streams_opened.fetch_add(1);
  co_return std::move(*stream);
}

std::optional<TransportResult<TransportStream>> MuxState::try_open() {
  using Opened = TransportResult<TransportStream>;
  if (token_.is_cancelled()) return Opened(TransportError::closed(close_reason()));
  if (!outbound_.try_reserve()) return std::nullopt;
  const std::uint32_t id = next_id_.fetch_add(2);
  auto stream = register_stream(id, false);
  if (!stream) {
    outbound_.release_reservation();
    return Opened(stream.error());
  }
  const auto entry = find(id);
  if (!entry) {
    outbound_.release_reservation();
    return Opened(TransportError::closed(close_reason()));
  }
  if (!outbound_.send_reserved(MuxFrame{rt::Bytes(), id, FrameType::Open}, entry->serial, token_)) {
    return Opened(TransportError::closed(close_reason()));
  }
  counters_->streams_opened.fetch_add(1);
  return Opened(std::move(*stream));
}

rt::Task<TransportResult<TransportStream>> MuxState::accept() {
  auto self = shared_from_this();
  auto guard = co_await accept_lock_.lock();
  auto next = co_await accept_rx_.recv(token_);
  if (!next) co_return TransportError::closed(close_reason());
  co_return std::move(*next);
}

rt::Task<void> MuxState::close(std::string reason) {
  auto self = shared_from_this();
  if (!close_sent_.exchange(true)) {
    // A reason longer than one frame would make the peer fail with "frame too large".
    const auto text = codec::utf8_prefix(reason, MAX_FRAME_PAYLOAD);
    outbound_.close_with(rt::Bytes::copy_from(text));
  }
  co_await boost::asio::post(ex_, boost::asio::use_awaitable);
  shutdown(std::move(reason));
}

// ---- the two tasks ----------------------------------------------------------------

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The frames of one pipe write. Headers and small payloads are copied into
// one buffer; on a gathering pipe, large payloads stay where they are and go
// out as buffers of their own, which saves copying every DATA byte once more.
// Lent payloads always go out as their own buffers, read only under the
// lending lock.
class FrameBatch final : public FrameSink {
  struct Piece;

 public:
  FrameBatch(GatherWriter* gather, std::shared_ptr<HeldBytes> account, std::mutex& lending)
      : gather_(gather), held_(std::move(account)), lending_(lending) {
    bytes_.reserve(65536);
    held_.set(bytes_.capacity());
  }

  void add(const MuxFrame& f) override {
    if (gather_ && (f.lent || f.payload.size() >= kGatherMinPayload)) {
      encode_mux_header(bytes_, f.type, f.stream_id, static_cast<std::uint32_t>(f.payload.size()));
      pieces_.push_back(Piece{copied_until_, bytes_.size(), {}});
      pieces_.push_back(Piece{0, 0, f.payload, f.lent, f.lent_offset});
      copied_until_ = bytes_.size();
    } else {
      encode_mux_frame(bytes_, f);
    }
    size_ += MUX_HEADER_LEN + f.payload.size();
  }

  bool empty() const { return size_ == 0; }
  bool full() const override { return size_ >= kWriteBatchLimit || pieces_.size() >= kMaxPieces; }

  // Writes all of it, in order, unless `token` fires first.
  rt::Task<rt::IoResult<void>> write_to(rt::AsyncWriter& pipe, const rt::CancellationToken& token) {
    if (pieces_.empty()) {
      const std::span<const std::uint8_t> all(bytes_);
      co_return co_await rt::write_all(pipe, all, token);
    }
    std::vector<std::span<const std::uint8_t>> views;
    std::vector<const Piece*> lent;  // for each view, its piece when that is lent
    views.reserve(pieces_.size() + 1);
    lent.reserve(pieces_.size() + 1);
    for (const auto& p : pieces_) {
      if (!p.payload.empty()) {
        views.push_back(p.payload.span());
        lent.push_back(p.lent ? &p : nullptr);
      } else if (p.end > p.begin) {
        views.push_back(std::span<const std::uint8_t>(bytes_).subspan(p.begin, p.end - p.begin));
        lent.push_back(nullptr);
      }
    }
    if (bytes_.size() > copied_until_) {
      views.push_back(std::span<const std::uint8_t>(bytes_).subspan(copied_until_));
      lent.push_back(nullptr);
    }
    if (gather_->writes_without_waiting()) co_return co_await write_lending(views, lent, token);
    std::span<std::span<const std::uint8_t>> left(views);
    while (!left.empty()) {
      auto n = co_await gather_->write_some_gather(left, token);
      if (!n) co_return n.error();
      if (*n == 0) co_return boost::system::error_code(boost::asio::error::broken_pipe);
      std::size_t taken = *n;
      while (!left.empty() && taken >= left.front().size()) {
        taken -= left.front().size();
        left = left.subspan(1);
      }
      if (taken > 0) left.front() = left.front().subspan(taken);
    }
    co_return rt::IoResult<void>();
  }

  // Writes `views` without waiting inside a write, so that lent bytes are
  // read only under the lending lock: each lent view is first pointed at its
  // write's copy if that write has left, and each one fully written counts
  // as sent to its write.
  rt::Task<rt::IoResult<void>> write_lending(std::vector<std::span<const std::uint8_t>>& views,
                                             const std::vector<const Piece*>& lent,
                                             const rt::CancellationToken& token) {
    std::size_t first = 0;
    while (first < views.size()) {
      rt::IoResult<std::size_t> n;
      {
        std::lock_guard lock(lending_);
        for (std::size_t i = first; i < views.size(); ++i) {
          if (lent[i] != nullptr) views[i] = lent_view(*lent[i], views[i].size());
        }
        n = gather_->try_write_gather(std::span(views).subspan(first));
        if (n) first = advance(views, lent, first, *n);
      }
      if (!n && n.error() == boost::asio::error::would_block) {
        auto writable = co_await gather_->wait_writable(token);
        if (!writable) co_return writable.error();
        continue;
      }
      if (!n) co_return n.error();
      if (*n == 0) co_return boost::system::error_code(boost::asio::error::broken_pipe);
    }
    co_return rt::IoResult<void>();
  }

  void clear() {
    bytes_.clear();
    pieces_.clear();
    copied_until_ = 0;
    size_ = 0;
    held_.set(bytes_.capacity());
  }

 private:
  static constexpr std::size_t kGatherMinPayload = 4096;
  static constexpr std::size_t kMaxPieces = 64;
  // A payload kept by reference, or (payload empty) a range of bytes_.
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    rt::Bytes payload;
    std::shared_ptr<LentBytes> lent{};  // a lent write's payload, at lent_offset in it
    std::size_t lent_offset = 0;
  };

  // Under the lending lock: the last `left` bytes of the lent piece, from
  // its write's buffer or, once that write has left, from its copy.
  static std::span<const std::uint8_t> lent_view(const Piece& p, std::size_t left) {
    const std::size_t at = p.lent_offset + p.payload.size() - left;
    const auto from = p.lent->left ? p.lent->copy.span() : p.lent->lent;
    return from.subspan(at, left);
  }

  // Under the lending lock: drops the `n` bytes written from the views from
  // `first` on, and gives the first view not fully written.
  static std::size_t advance(std::vector<std::span<const std::uint8_t>>& views, const std::vector<const Piece*>& lent,
                             std::size_t first, std::size_t n) {
    while (first < views.size() && n >= views[first].size()) {
      n -= views[first].size();
      if (lent[first] != nullptr && --lent[first]->lent->frames_unsent == 0) lent[first]->lent->sent.set();
      ++first;
    }
    if (n > 0) views[first] = views[first].subspan(n);
    return first;
  }

  GatherWriter* gather_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Piece> pieces_;
  std::size_t copied_until_ = 0;  // bytes_ before this offset are covered by pieces_
  std::size_t size_ = 0;
  HeldCount held_;
  std::mutex& lending_;
};

// Writes the batch and empties it. A peer that stops reading holds the write
// only until `give_up` fires (kCloseLinger after the connection's end).
rt::Task<rt::IoResult<void>> write_batch(FrameBatch& batch, rt::AsyncWriter& pipe,
                                         const rt::CancellationToken& give_up) {
  auto written = co_await batch.write_to(pipe, give_up);
  batch.clear();
  co_return written;
}

rt::Task<void> mux_writer(std::shared_ptr<MuxState> mux, std::unique_ptr<rt::AsyncWriter> pipe) {
  FrameBatch batch(dynamic_cast<GatherWriter*>(pipe.get()), mux->held_, mux->lend_mutex_);
  OutboundQueue& outbound = mux->outbound_;
  const rt::CancellationToken token = mux->token_;
  const rt::CancellationToken give_up = mux->give_up_;
  for (;;) {
    if (!co_await outbound.wait_for_frames(token)) break;
    outbound.take(batch);
    auto written = co_await write_batch(batch, *pipe, give_up);
    if (!written) {
      // Part of the batch may be on the wire: sending it again, or anything
      // after it, would corrupt the stream. The connection ends here, with the
      // write error as its reason.
      mux->shutdown(written.error().message());
      outbound.close();
      (void)co_await rt::with_cancel(give_up, pipe->shutdown());
      mux->writer_done();
      co_return;
    }
    (void)co_await pipe->flush_cancellable(give_up);
  }
  // Drain what is still queued (the CLOSE last), then end the sending side.
  outbound.close();
  while (outbound.take(batch) > 0) {
    if (!co_await write_batch(batch, *pipe, give_up)) break;
  }
  (void)co_await rt::with_cancel(give_up, pipe->shutdown());
  mux->writer_done();
}

// After a local close the peer may still be sending (credits, data in
// flight). A socket closed with unread bytes answers with a reset: the
// peer's writes fail, and some systems (Windows among them) then drop what
// the peer has not read yet, our last frames and the CLOSE among them. So
// the reader reads and discards until the peer ends its side, for at most
// kCloseLinger, and only then lets its half of the pipe go (the writer has
// sent what was queued and ended our side meanwhile).
rt::Task<void> drain_until_peer_ends(rt::AsyncReader& pipe) {
  auto drain = [](rt::AsyncReader& pipe) -> rt::Task<void> {
    // What is read here is thrown away: the buffer is never filled first.
    auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kDrainBufferSize);
    for (;;) {
      auto n = co_await pipe.read_some(std::span(scratch.get(), kDrainBufferSize));
      if (!n || *n == 0) co_return;
    }
  };
  (void)co_await rt::with_deadline(rt::never_cancelled(), kCloseLinger, drain(pipe));
}

// Read buffers of ended connections, kept for the next connections of the
// same thread: a fresh buffer per connection made the allocator grow and trim
// its heap, and fault the pages in again, at every handshake. Only what the
// pipe has written is ever read from a buffer, so nothing of an earlier
// connection is seen.
class ReadBufferPool {
 public:
  static constexpr std::size_t kKept = 2;
  ~ReadBufferPool() { gone_ = true; }
  static std::unique_ptr<std::uint8_t[]> take() {
    if (!gone_ && !pool().free_.empty()) {
      auto b = std::move(pool().free_.back());
      pool().free_.pop_back();
      return b;
    }
    return std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize);
  }
  static void give_back(std::unique_ptr<std::uint8_t[]> b) {
    // After the thread's pool has gone (a reader ending at thread exit), the buffer is just freed.
    if (b && !gone_ && pool().free_.size() < kKept) pool().free_.push_back(std::move(b));
  }

 private:
  static ReadBufferPool& pool() {
    thread_local ReadBufferPool p;
    return p;
  }
  static inline thread_local bool gone_ = false;
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

// A connection's read buffer, given back to the thread's pool however the reader ends.
class ReadBuffer {
 public:
  ReadBuffer() : data_(ReadBufferPool::take()) {}
  ~ReadBuffer() { release(); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  std::span<std::uint8_t> span() const { return {data_.get(), kReadBufferSize}; }
  void release() { ReadBufferPool::give_back(std::move(data_)); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
};

// What handling one frame came to: the connection's end (`reason`, or
// `cancelled` when whoever cancelled has ended it), whether the frame
// filled a waiting read, and the part of its payload still to be handed to
// the stream once that reader has run (it lies in the read buffer until the
// next read).
struct FrameOutcome {
  std::optional<std::string> reason;
  bool cancelled = false;
  bool filled_a_read = false;
  std::span<const std::uint8_t> rest{};
};

// A frame as it lies in the read buffer; its payload is valid until the next
// read, and whatever is kept of it is copied.
struct Frame {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::span<const std::uint8_t> payload;
};

// The bytes read from the pipe and not yet handled, [begin, end) of one
// buffer kept for the connection's whole life: nothing the peer sends is kept
// in it beyond its frame, so it never grows. Left unfilled: only what the pipe
// has written is ever read, and a connection that moves little touches (and
// faults in) little of it.
struct FrameBuffer {
  std::span<std::uint8_t> buf;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The payload length of the frame at the front, once all of it is buffered.
std::optional<std::uint32_t> whole_frame(const FrameBuffer& in, FrameOutcome& outcome) {
  const std::size_t have = in.end - in.begin;
  if (have < MUX_HEADER_LEN) return std::nullopt;
  const std::uint32_t len = be32(in.buf.data() + in.begin + 5);
  if (len > MAX_FRAME_PAYLOAD) {
    outcome.reason = fmt::format("frame too large: {}", len);
    return std::nullopt;
  }
  if (have < MUX_HEADER_LEN + len) return std::nullopt;
  return len;
}

Frame take_frame(FrameBuffer& in, std::uint32_t len) {
  const std::uint8_t* frame = in.buf.data() + in.begin;
  in.begin += MUX_HEADER_LEN + len;
  return {frame[0], be32(frame + 1), std::span<const std::uint8_t>(frame + MUX_HEADER_LEN, len)};
}

// Where the next read goes: when less than one frame is left behind the
// unhandled bytes, they move to the front first.
std::span<std::uint8_t> room_to_read(FrameBuffer& in) {
  if (in.buf.size() - in.end < kFullFrame) {
    const std::size_t have = in.end - in.begin;
    std::memmove(in.buf.data(), in.buf.data() + in.begin, have);
    in.begin = 0;
    in.end = have;
  }
  return in.buf.subspan(in.end);
}

// What a read came to: more bytes buffered, or the connection's end.
std::optional<FrameOutcome> after_read(const MuxState& mux, FrameBuffer& in, const rt::IoResult<std::size_t>& n) {
  // Whoever cancelled has ended the connection; what came with it is not looked at.
  if (mux.token_.is_cancelled()) return FrameOutcome{.cancelled = true};
  if (!n || *n == 0) return FrameOutcome{.reason = in.begin == in.end ? "pipe closed" : "pipe closed mid-frame"};
  in.end += *n;
  return std::nullopt;
}

// Hands a DATA payload, or what a filled read left of it, to the stream.
FrameOutcome deliver(const std::shared_ptr<StreamEntry>& entry, std::uint32_t id,
                     std::span<const std::uint8_t> payload) {
  FrameOutcome outcome;
  const auto pushed = entry->inbound.push_for_reader(payload);
  outcome.filled_a_read = pushed.filled_read;
  outcome.rest = payload.subspan(pushed.taken);
  if (entry->inbound.held() > InboundBuffer::limit_for(entry->window.load())) {
    outcome.reason = fmt::format("flow-control violation on stream {}", id);
  }
  return outcome;
}

FrameOutcome on_data_frame(MuxState& mux, const std::shared_ptr<StreamEntry>& entry, const Frame& frame) {
  if (!entry) return {};
  const auto len = static_cast<std::uint32_t>(frame.payload.size());
  const std::uint32_t count = entry->unacked.fetch_add(len) + len;
  if (count > entry->window.load()) return {.reason = fmt::format("flow-control violation on stream {}", frame.id)};
  if (len == 0) return {};
  if (entry->reader_released.load()) {
    // Not delivered, not credited: the peer runs out of window. Once
    // the writer has gone too, the stream is abandoned.
    if (entry->writer_released.load() && !entry->fin_received.load()) mux.reset_stream(frame.id, entry);
    return {};
  }
  if (entry->preauth != PreauthCredit::full && !mux.authenticated_.load()) {
    // Before the session is authenticated only its own stream gets credit.
    if (entry->preauth == PreauthCredit::none) {
      mux.reset_stream(frame.id, entry);
      return {};
    }
    entry->inbound.push(frame.payload);
    if (mux.held_->before_authentication.load() > kPreauthAllowance) mux.reset_stream(frame.id, entry);
    return {};
  }
  return deliver(entry, frame.id, frame.payload);
}

rt::Task<FrameOutcome> on_open_frame(MuxState& mux, const std::shared_ptr<StreamEntry>& existing, std::uint32_t id,
                                     bool dialer) {
  const bool own_parity = (id % 2 == 1) == dialer;
  if (own_parity || existing) co_return FrameOutcome{.reason = fmt::format("invalid OPEN for stream {}", id)};
  // While the writer is behind on credits and stream ends, no new
  // stream: the peer waits with us.
  if (!co_await mux.outbound_.wait_for_stream_room(mux.token_)) co_return FrameOutcome{.cancelled = true};
  auto stream = mux.register_stream(id, true);
  if (!stream) co_return FrameOutcome{.reason = stream.error().text()};
  auto entry = mux.find(id);
  mux.counters_->streams_accepted.fetch_add(1);
  if (!mux.accept_tx_.offer(std::move(*stream))) {
    // Refused: it leaves the table first, so dropping it sends nothing of its own.
    mux.reset_stream(id, entry);
    *stream = TransportStream();
  }
  co_return FrameOutcome{};
}

void on_fin_frame(MuxState& mux, const std::shared_ptr<StreamEntry>& entry, std::uint32_t id) {
  if (!entry) return;
  entry->fin_received.store(true);
  entry->inbound.finish();
  // Without a reader nobody reads to the end: the peer's direction ends here.
  if (entry->reader_released.load()) mux.receiving_ended(id, entry);
}

void on_reset_frame(MuxState& mux, std::uint32_t id) {
  std::shared_ptr<StreamEntry> gone;
  {
    std::lock_guard lock(mux.table_mutex_);
    if (auto it = mux.table_.find(id); it != mux.table_.end()) {
      it->second->credit.close();
      gone = std::move(it->second);
      mux.table_.erase(it);
    }
  }
  // The local reader gets what came before and then the end.
  if (gone) gone->inbound.finish();
}

FrameOutcome on_window_frame(const std::shared_ptr<StreamEntry>& entry, const Frame& frame) {
  if (frame.payload.size() != 4) return {.reason = "bad WINDOW frame"};
  if (!entry) return {};
  const std::uint32_t credit = be32(frame.payload.data());
  if (std::uint64_t{entry->credit.available()} + credit > kCreditCeiling) {
    return {.reason = fmt::format("flow-control credit overflow on stream {}", frame.id)};
  }
  if (credit != 0) entry->credit.add_permits(credit);
  return {};
}

// Every frame but OPEN, which may wait for the writer.
FrameOutcome on_frame(MuxState& mux, const std::shared_ptr<StreamEntry>& entry, const Frame& frame) {
  switch (static_cast<FrameType>(frame.type)) {
    case FrameType::Data: return on_data_frame(mux, entry, frame);
    case FrameType::Fin: on_fin_frame(mux, entry, frame.id); return {};
    case FrameType::Reset: on_reset_frame(mux, frame.id); return {};
    case FrameType::Window: return on_window_frame(entry, frame);
    case FrameType::Close: return {.reason = codec::utf8_lossy(codec::as_text(frame.payload))};
    default: return {.reason = fmt::format("unknown frame type {}", frame.type)};
  }
}

rt::Task<void> mux_reader(std::shared_ptr<MuxState> mux, std::unique_ptr<rt::AsyncReader> pipe, bool dialer) {
  ReadBuffer buf_storage;
  FrameBuffer in{buf_storage.span()};
  HeldCount held(mux->held_, in.buf.size());
  FrameOutcome outcome;
  while (!outcome.reason && !outcome.cancelled) {
    const std::optional<std::uint32_t> len = whole_frame(in, outcome);
    if (outcome.reason) break;
    if (!len) {
      auto n = co_await pipe->read_some_cancellable(room_to_read(in), mux->token_);
      if (auto ended = after_read(*mux, in, n)) outcome = std::move(*ended);
      continue;
    }
    const Frame frame = take_frame(in, *len);
    auto entry = mux->find(frame.id);
    if (static_cast<FrameType>(frame.type) == FrameType::Open) {
      auto opening = on_open_frame(*mux, entry, frame.id, dialer);
      outcome = co_await std::move(opening);
    } else {
      outcome = on_frame(*mux, entry, frame);
    }
    // A reader whose buffer this frame filled runs before the rest of the
    // frame and the frames read with it are handled: a reader on this
    // thread then waits again, and they go straight to it rather than into
    // the stream's chunks first.
    while (outcome.filled_a_read && !outcome.reason && (!outcome.rest.empty() || in.begin < in.end)) {
      co_await boost::asio::post(mux->ex_, boost::asio::use_awaitable);
      if (outcome.rest.empty()) break;
      outcome = deliver(entry, frame.id, outcome.rest);
    }
  }
  // The buffer goes before the reader lingers.
  in.buf = {};
  buf_storage.release();
  held.set(0);
  if (outcome.cancelled) {
    co_await drain_until_peer_ends(*pipe);
    co_return;
  }
  VHB_LOG_DEBUG("vhb_mux", "mux connection ending", log::field("reason", *outcome.reason));
  mux->shutdown(std::move(*outcome.reason));
}

// The user's handle. Streams and the two tasks hold the state, not this:
// when the last handle goes, nobody can use the connection any more, so it
// closes ("closed"), and its tasks end within their linger bound.
class MuxConnection final : public transport::Connection {
 public:
  explicit MuxConnection(std::shared_ptr<MuxState> s) : s_(std::move(s)) {}
  ~MuxConnection() override { s_->abandon(); }
  transport::TransportKind kind() const override { return s_->kind_; }
  transport::PeerEndpoint remote_endpoint() const override { return s_->remote_; }
  rt::Task<TransportResult<TransportStream>> open_stream() override { return s_->open(); }
  std::optional<TransportResult<TransportStream>> try_open_stream() override { return s_->try_open(); }
  rt::Task<TransportResult<TransportStream>> accept_stream() override { return s_->accept(); }
  rt::Task<void> close(std::string reason) override { return s_->close(std::move(reason)); }
  rt::Task<std::string> closed() override {
    auto s = s_;
    if (!s->token_.is_cancelled()) {
      auto ended = std::make_shared<rt::Event>();
      auto reg = s->token_.on_cancel([ended] { ended->set(); });
      co_await ended->wait();
    }
    co_return s->close_reason();
  }
  bool is_closed() const override { return s_->token_.is_cancelled(); }
  transport::ConnectionStats stats() const override {
    auto stats = s_->counters_->snapshot();
    stats.held_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, s_->held_->total.load()));
    return stats;
  }
  void mark_authenticated() override { s_->authenticated_.store(true); }

 private:
  std::shared_ptr<MuxState> s_;
};

}  // namespace

rt::IoResult<std::size_t> GatherWriter::try_write_gather(std::span<const std::span<const std::uint8_t>>) {
  return boost::system::error_code(boost::asio::error::operation_not_supported);
}

rt::Task<rt::IoResult<void>> GatherWriter::wait_writable(const rt::CancellationToken&) {
  co_return boost::system::error_code(boost::asio::error::operation_not_supported);
}

std::shared_ptr<transport::Connection> start(rt::Executor ex, Pipe pipe, bool dialer, transport::PeerEndpoint remote,
                                             transport::TransportKind kind) {
  auto state = std::make_shared<MuxState>(ex, std::move(remote), kind, dialer);
  const auto* gather = dynamic_cast<const GatherWriter*>(pipe.writer.get());
  state->lends_ = gather != nullptr && gather->writes_without_waiting();
  rt::spawn(ex, mux_writer(state, std::move(pipe.writer)));
  rt::spawn(ex, mux_reader(state, std::move(pipe.reader), dialer));
  return std::make_shared<MuxConnection>(std::move(state));
}

}  // namespace vhb::mux
