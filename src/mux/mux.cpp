#include "mux/mux.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "mux/mux_frame.hpp"
#include "rt/deadline.hpp"
#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "rt/spawn.hpp"

namespace vhb::mux {

namespace {

using transport::TransportError;
using transport::TransportResult;
using transport::TransportStream;

constexpr std::size_t kReadBufferStep = 262144;
constexpr std::size_t kWriteBatchLimit = 262144;
constexpr std::size_t kFullFrame = MUX_HEADER_LEN + MAX_FRAME_PAYLOAD;
constexpr std::uint64_t kCreditCeiling = 0xFFFFFFFFull;
constexpr std::size_t kMaxWritePerCall = 4 * MAX_FRAME_PAYLOAD;
// How long a locally closed connection waits for the peer's end of stream.
constexpr auto kCloseLinger = std::chrono::seconds(1);

// One live stream of the table.
struct StreamEntry {
  rt::Semaphore credit{INITIAL_STREAM_WINDOW};  // bytes this side may still send
  std::mutex mutex;                              // guards `inbound`
  rt::Sender<rt::Bytes> inbound;                 // gone after the peer's FIN
  std::atomic<std::uint32_t> unacked{0};         // received, not yet credited back
  std::atomic<std::uint32_t> window{INITIAL_STREAM_WINDOW};
  std::atomic<std::uint8_t> finished_halves{0};
};

class MuxState : public std::enable_shared_from_this<MuxState> {
 public:
  MuxState(rt::Executor ex, transport::PeerEndpoint remote, transport::TransportKind kind, bool dialer)
      : ex_(std::move(ex)), remote_(std::move(remote)), kind_(kind), next_id_(dialer ? 1 : 2) {
    auto [ftx, frx] = rt::channel<MuxFrame>(FRAME_QUEUE_CAPACITY);
    frames_ = std::move(ftx);
    frames_rx_ = std::move(frx);
    auto [atx, arx] = rt::channel<TransportStream>(STREAM_ACCEPT_CAPACITY);
    accept_tx_ = std::move(atx);
    accept_rx_ = std::move(arx);
  }

  rt::Executor ex_;
  transport::PeerEndpoint remote_;
  transport::TransportKind kind_;
  rt::Sender<MuxFrame> frames_;
  rt::Receiver<MuxFrame> frames_rx_;  // handed to the writer task
  rt::Sender<TransportStream> accept_tx_;
  rt::Receiver<TransportStream> accept_rx_;
  rt::AsyncMutex accept_lock_;
  std::mutex table_mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<StreamEntry>> table_;
  rt::CancellationToken token_;
  std::shared_ptr<transport::StatsCounters> counters_ = std::make_shared<transport::StatsCounters>();
  mutable std::mutex reason_mutex_;
  std::optional<std::string> close_reason_;
  std::atomic<bool> close_sent_{false};
  std::atomic<std::uint32_t> next_id_;

  std::string close_reason() const {
    std::lock_guard lock(reason_mutex_);
    return close_reason_.value_or("closed");
  }

  std::shared_ptr<StreamEntry> find(std::uint32_t id) {
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second;
  }

  void remove(std::uint32_t id) {
    std::shared_ptr<StreamEntry> gone;
    std::lock_guard lock(table_mutex_);
    if (auto it = table_.find(id); it != table_.end()) {
      gone = std::move(it->second);
      table_.erase(it);
    }
  }

  // Keeps the first reason, ends every stream and wakes everything that waits.
  void shutdown(std::string reason) {
    {
      std::lock_guard lock(reason_mutex_);
      if (!close_reason_) close_reason_ = std::move(reason);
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

  rt::Task<bool> send_frame(MuxFrame f) {
    if (token_.is_cancelled()) co_return false;
    auto sent = co_await frames_.send(std::move(f));
    co_return bool(sent);
  }

  // Queues a frame from a place that cannot wait (a destructor).
  void send_frame_later(MuxFrame f) {
    if (token_.is_cancelled()) return;
    if (frames_.offer(std::move(f))) return;
    rt::spawn(ex_, [](std::shared_ptr<MuxState> self, MuxFrame f) -> rt::Task<void> {
      co_await self->send_frame(std::move(f));
    }(shared_from_this(), std::move(f)));
  }

  // One direction of a stream finished normally; the stream leaves the table after both.
  void stream_half_done(std::uint32_t id) {
    std::shared_ptr<StreamEntry> gone;
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    if (it->second->finished_halves.fetch_add(1) == 1) {
      gone = std::move(it->second);
      table_.erase(it);
    }
  }

  TransportResult<TransportStream> register_stream(std::uint32_t id);
  rt::Task<TransportResult<TransportStream>> open();
  rt::Task<TransportResult<TransportStream>> accept();
  rt::Task<void> close(std::string reason);
};

// ---- the user's halves of a stream ----------------------------------------------

class StreamReader final : public rt::AsyncReader {
 public:
  StreamReader(std::shared_ptr<MuxState> mux, std::uint32_t id, std::shared_ptr<StreamEntry> entry,
               rt::Receiver<rt::Bytes> rx)
      : mux_(std::move(mux)), id_(id), entry_(std::move(entry)), rx_(std::move(rx)) {}

  ~StreamReader() override {
    // The local reader is gone before the end: the stream is abandoned.
    if (!ended_ && mux_->find(id_) == entry_) {
      mux_->remove(id_);
      mux_->send_frame_later({rt::Bytes(), id_, FrameType::Reset});
    }
  }

  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    if (buf.empty() || ended_) co_return std::size_t{0};
    while (offset_ == chunk_.size()) {
      auto next = co_await rx_.recv(mux_->token_);
      if (!next) {
        ended_ = true;
        // After the peer's FIN the queue closes; after the connection's end the token fires.
        if (next.error() == rt::ChannelError::closed) mux_->stream_half_done(id_);
        co_return std::size_t{0};
      }
      chunk_ = std::move(*next);
      offset_ = 0;
    }
    // Fill the buffer from every chunk already queued; credit goes back once
    // for all the chunks used up.
    std::size_t filled = 0;
    std::uint32_t used_up = 0;
    for (;;) {
      const std::size_t n = std::min(buf.size() - filled, chunk_.size() - offset_);
      std::copy_n(chunk_.data() + offset_, n, buf.data() + filled);
      offset_ += n;
      filled += n;
      if (offset_ < chunk_.size()) break;
      used_up += static_cast<std::uint32_t>(chunk_.size());
      chunk_ = rt::Bytes();
      offset_ = 0;
      if (filled == buf.size()) break;
      auto more = rx_.take();
      if (!more) break;  // empty, or ended: the next call finds out
      chunk_ = std::move(*more);
    }
    // Credit goes back without waiting, so that an abandoned read never loses bytes it already copied.
    if (used_up > 0) credit_back(used_up);
    co_return filled;
  }

 private:
  // Returns credit for a delivered chunk and grows the window as data flows.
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
      if (mux_->find(id_)) {
        std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(credit >> 24), static_cast<std::uint8_t>(credit >> 16),
                                       static_cast<std::uint8_t>(credit >> 8), static_cast<std::uint8_t>(credit)};
        mux_->send_frame_later({rt::Bytes(std::move(p)), id_, FrameType::Window});
      }
    }
  }

  std::shared_ptr<MuxState> mux_;
  std::uint32_t id_;
  std::shared_ptr<StreamEntry> entry_;
  rt::Receiver<rt::Bytes> rx_;
  rt::Bytes chunk_;
  std::size_t offset_ = 0;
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
    // Dropping the writer ends this direction as a shutdown would (unless the
    // stream has already left the table: reset, refused or the connection ended).
    if (!shut_ && mux_->find(id_) == entry_) {
      mux_->send_frame_later({rt::Bytes(), id_, FrameType::Fin});
      mux_->stream_half_done(id_);
    }
  }

  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    if (shut_) co_return boost::system::error_code(boost::asio::error::shut_down);
    if (buf.empty()) co_return std::size_t{0};
    // Credit is taken for each whole chunk: the first waits for it, further
    // chunks of this call go only while credit is at hand. The peer's RESET or
    // the connection's end closes it.
    std::size_t take = std::min<std::size_t>(buf.size(), MAX_FRAME_PAYLOAD);
    auto permit = co_await entry_->credit.acquire(mux_->token_, take);
    if (!permit) co_return boost::system::error_code(boost::asio::error::connection_reset);
    permit->forget();
    while (take < buf.size() && take < kMaxWritePerCall) {
      const std::size_t more = std::min<std::size_t>(buf.size() - take, MAX_FRAME_PAYLOAD);
      auto extra = entry_->credit.try_acquire(more);
      if (!extra) break;
      extra->forget();
      take += more;
    }
    for (std::size_t at = 0; at < take; at += MAX_FRAME_PAYLOAD) {
      const auto chunk = buf.subspan(at, std::min<std::size_t>(take - at, MAX_FRAME_PAYLOAD));
      MuxFrame data{rt::Bytes::copy_from(chunk), id_, FrameType::Data};
      const bool sent = co_await mux_->send_frame(std::move(data));
      if (!sent) co_return boost::system::error_code(boost::asio::error::connection_aborted);
    }
    co_return take;
  }

  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }

  rt::Task<rt::IoResult<void>> shutdown() override {
    if (shut_) co_return rt::IoResult<void>();
    shut_ = true;
    MuxFrame fin{rt::Bytes(), id_, FrameType::Fin};
    co_await mux_->send_frame(std::move(fin));
    mux_->stream_half_done(id_);
    co_return rt::IoResult<void>();
  }

 private:
  std::shared_ptr<MuxState> mux_;
  std::uint32_t id_;
  std::shared_ptr<StreamEntry> entry_;
  bool shut_ = false;
};

TransportResult<TransportStream> MuxState::register_stream(std::uint32_t id) {
  auto entry = std::make_shared<StreamEntry>();
  auto [tx, rx] = rt::unbounded_channel<rt::Bytes>();
  entry->inbound = std::move(tx);
  {
    std::lock_guard lock(table_mutex_);
    if (table_.size() >= MAX_STREAMS) return TransportError::other("too many streams");
    table_.emplace(id, entry);
  }
  TransportStream s;
  s.reader = std::make_unique<StreamReader>(shared_from_this(), id, entry, std::move(rx));
  s.writer = std::make_unique<StreamWriter>(shared_from_this(), id, entry);
  s.id = id;
  return transport::counted(std::move(s), counters_);
}

rt::Task<TransportResult<TransportStream>> MuxState::open() {
  if (token_.is_cancelled()) co_return TransportError::closed(close_reason());
  const std::uint32_t id = next_id_.fetch_add(2);
  auto stream = register_stream(id);
  if (!stream) co_return stream.error();
  MuxFrame open{rt::Bytes(), id, FrameType::Open};
  const bool sent = co_await send_frame(std::move(open));
  if (!sent) co_return TransportError::closed(close_reason());
  counters_->streams_opened.fetch_add(1);
  co_return std::move(*stream);
}

rt::Task<TransportResult<TransportStream>> MuxState::accept() {
  auto guard = co_await accept_lock_.lock();
  auto next = co_await accept_rx_.recv(token_);
  if (!next) co_return TransportError::closed(close_reason());
  co_return std::move(*next);
}

rt::Task<void> MuxState::close(std::string reason) {
  if (!close_sent_.exchange(true)) {
    // A reason longer than one frame would make the peer fail with "frame too large".
    const auto text = codec::utf8_prefix(reason, MAX_FRAME_PAYLOAD);
    (void)frames_.offer(MuxFrame{rt::Bytes::copy_from(text), 0, FrameType::Close});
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
class FrameBatch {
 public:
  explicit FrameBatch(GatherWriter* gather) : gather_(gather) { bytes_.reserve(65536); }

  void add(const MuxFrame& f) {
    if (gather_ && f.payload.size() >= kGatherMinPayload) {
      encode_mux_header(bytes_, f.type, f.stream_id, static_cast<std::uint32_t>(f.payload.size()));
      pieces_.push_back(Piece{copied_until_, bytes_.size(), {}});
      pieces_.push_back(Piece{0, 0, f.payload});
      copied_until_ = bytes_.size();
    } else {
      encode_mux_frame(bytes_, f);
    }
    size_ += MUX_HEADER_LEN + f.payload.size();
  }

  bool empty() const { return size_ == 0; }
  bool full() const { return size_ >= kWriteBatchLimit || pieces_.size() >= kMaxPieces; }

  // Writes all of it, in order.
  rt::Task<rt::IoResult<void>> write_to(rt::AsyncWriter& pipe) {
    if (pieces_.empty()) {
      const std::span<const std::uint8_t> all(bytes_);
      co_return co_await rt::write_all(pipe, all);
    }
    std::vector<std::span<const std::uint8_t>> views;
    views.reserve(pieces_.size() + 1);
    for (const auto& p : pieces_) {
      if (!p.payload.empty()) {
        views.push_back(p.payload.span());
      } else if (p.end > p.begin) {
        views.push_back(std::span<const std::uint8_t>(bytes_).subspan(p.begin, p.end - p.begin));
      }
    }
    if (bytes_.size() > copied_until_) views.push_back(std::span<const std::uint8_t>(bytes_).subspan(copied_until_));
    std::span<std::span<const std::uint8_t>> left(views);
    while (!left.empty()) {
      auto n = co_await gather_->write_some_gather(left);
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

  void clear() {
    bytes_.clear();
    pieces_.clear();
    copied_until_ = 0;
    size_ = 0;
  }

 private:
  static constexpr std::size_t kGatherMinPayload = 4096;
  static constexpr std::size_t kMaxPieces = 64;
  // A payload kept by reference, or (payload empty) a range of bytes_.
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    rt::Bytes payload;
  };
  GatherWriter* gather_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Piece> pieces_;
  std::size_t copied_until_ = 0;  // bytes_ before this offset are covered by pieces_
  std::size_t size_ = 0;
};

rt::Task<void> mux_writer(std::shared_ptr<MuxState> mux, std::unique_ptr<rt::AsyncWriter> pipe,
                          rt::Receiver<MuxFrame> frames) {
  FrameBatch batch(dynamic_cast<GatherWriter*>(pipe.get()));
  const rt::CancellationToken token = mux->token_;
  for (;;) {
    auto first = co_await frames.recv(token);
    if (!first) break;
    batch.add(*first);
    while (!batch.full()) {
      auto more = frames.take();
      if (!more) break;
      batch.add(*more);
    }
    auto written = co_await batch.write_to(*pipe);
    batch.clear();
    if (!written) {
      // Part of the batch may be on the wire: sending it again, or anything
      // after it, would corrupt the stream. The connection ends here, with the
      // write error as its reason.
      mux->shutdown(written.error().message());
      co_await pipe->shutdown();
      co_return;
    }
    co_await pipe->flush();
  }
  // Drain what is still queued (a CLOSE among it), then end the sending side.
  while (auto more = frames.take()) batch.add(*more);
  if (!batch.empty()) co_await batch.write_to(*pipe);
  co_await pipe->shutdown();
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
    std::vector<std::uint8_t> scratch(16384);
    for (;;) {
      auto n = co_await pipe.read_some(scratch);
      if (!n || *n == 0) co_return;
    }
  };
  (void)co_await rt::with_deadline(rt::never_cancelled(), kCloseLinger, drain(pipe));
}

rt::Task<void> mux_reader(std::shared_ptr<MuxState> mux, std::unique_ptr<rt::AsyncReader> pipe, bool dialer) {
  rt::BytesMut buf(kReadBufferStep);
  std::optional<std::string> reason;
  for (;;) {
    // Read until a whole frame is buffered.
    std::optional<std::size_t> need;
    for (;;) {
      if (buf.size() >= MUX_HEADER_LEN) {
        const std::uint32_t len = be32(buf.data() + 5);
        if (len > MAX_FRAME_PAYLOAD) {
          reason = fmt::format("frame too large: {}", len);
          break;
        }
        need = MUX_HEADER_LEN + len;
        if (buf.size() >= *need) break;
      }
      if (buf.capacity() - buf.size() < kFullFrame) buf.reserve(kReadBufferStep);
      auto spare = buf.spare();
      auto n = co_await rt::with_cancel(mux->token_, pipe->read_some(spare));
      if (!n) {
        // Cancelled: whoever cancelled has ended the connection.
        co_await drain_until_peer_ends(*pipe);
        co_return;
      }
      if (!*n || **n == 0) {
        reason = buf.empty() ? "pipe closed" : "pipe closed mid-frame";
        break;
      }
      buf.commit(**n);
    }
    if (reason) break;

    const std::uint8_t type = buf.data()[0];
    const std::uint32_t id = be32(buf.data() + 1);
    const std::uint32_t len = be32(buf.data() + 5);
    buf.consume(MUX_HEADER_LEN);
    rt::Bytes payload = buf.split_to(len);
    auto entry = mux->find(id);

    switch (static_cast<FrameType>(type)) {
      case FrameType::Data: {
        if (!entry) break;
        const std::uint32_t count = entry->unacked.fetch_add(len) + len;
        if (count > entry->window.load()) {
          reason = fmt::format("flow-control violation on stream {}", id);
          break;
        }
        rt::Sender<rt::Bytes> inbound;
        {
          std::lock_guard lock(entry->mutex);
          inbound = entry->inbound;
        }
        if (inbound.valid() && len > 0) (void)inbound.offer(std::move(payload));
        break;
      }
      case FrameType::Open: {
        const bool own_parity = (id % 2 == 1) == dialer;
        if (own_parity || entry) {
          reason = fmt::format("invalid OPEN for stream {}", id);
          break;
        }
        auto stream = mux->register_stream(id);
        if (!stream) {
          reason = stream.error().text();
          break;
        }
        mux->counters_->streams_accepted.fetch_add(1);
        if (!mux->accept_tx_.offer(std::move(*stream))) {
          // Refused: it leaves the table first, so dropping it sends nothing of its own.
          mux->remove(id);
          *stream = TransportStream();
          if (!mux->token_.is_cancelled()) {
            MuxFrame reset{rt::Bytes(), id, FrameType::Reset};
            co_await mux->send_frame(std::move(reset));
          }
        }
        break;
      }
      case FrameType::Fin: {
        if (!entry) break;
        rt::Sender<rt::Bytes> gone;
        std::lock_guard lock(entry->mutex);
        gone = std::move(entry->inbound);
        break;
      }
      case FrameType::Reset: {
        std::shared_ptr<StreamEntry> gone;
        {
          std::lock_guard lock(mux->table_mutex_);
          if (auto it = mux->table_.find(id); it != mux->table_.end()) {
            it->second->credit.close();
            gone = std::move(it->second);
            mux->table_.erase(it);
          }
        }
        if (gone) {
          // The stream's halves keep the entry: its inbound sender must go too,
          // so that the local reader gets what came before and then the end.
          rt::Sender<rt::Bytes> inbound;
          std::lock_guard lock(gone->mutex);
          inbound = std::move(gone->inbound);
        }
        break;
      }
      case FrameType::Window: {
        if (len != 4) {
          reason = "bad WINDOW frame";
          break;
        }
        if (!entry) break;
        const std::uint32_t credit = be32(payload.data());
        if (std::uint64_t{entry->credit.available()} + credit > kCreditCeiling) {
          reason = fmt::format("flow-control credit overflow on stream {}", id);
          break;
        }
        if (credit != 0) entry->credit.add_permits(credit);
        break;
      }
      case FrameType::Close: reason = codec::utf8_lossy(codec::as_text(payload.span())); break;
      default: reason = fmt::format("unknown frame type {}", type); break;
    }
    if (reason) break;
  }
  VHB_LOG_DEBUG("vhb_mux", "mux connection ending", log::field("reason", *reason));
  mux->shutdown(std::move(*reason));
}

class MuxConnection final : public transport::Connection {
 public:
  explicit MuxConnection(std::shared_ptr<MuxState> s) : s_(std::move(s)) {}
  transport::TransportKind kind() const override { return s_->kind_; }
  transport::PeerEndpoint remote_endpoint() const override { return s_->remote_; }
  rt::Task<TransportResult<TransportStream>> open_stream() override { return s_->open(); }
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
  transport::ConnectionStats stats() const override { return s_->counters_->snapshot(); }

 private:
  std::shared_ptr<MuxState> s_;
};

}  // namespace

std::shared_ptr<transport::Connection> start(rt::Executor ex, Pipe pipe, bool dialer, transport::PeerEndpoint remote,
                                             transport::TransportKind kind) {
  auto state = std::make_shared<MuxState>(ex, std::move(remote), kind, dialer);
  rt::spawn(ex, mux_writer(state, std::move(pipe.writer), std::move(state->frames_rx_)));
  rt::spawn(ex, mux_reader(state, std::move(pipe.reader), dialer));
  return std::make_shared<MuxConnection>(std::move(state));
}

}  // namespace vhb::mux
