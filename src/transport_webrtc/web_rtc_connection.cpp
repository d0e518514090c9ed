#include "transport_webrtc/web_rtc_connection.hpp"

#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>

#include "mux/mux.hpp"
#include "rt/deadline.hpp"
#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt/waiter.hpp"
#include "transport_webrtc/data_channel_pipe.hpp"
#include "transport_webrtc/dial_retry.hpp"

namespace vhb::transport_webrtc {

using transport::TransportError;

WebRtcConnection::WebRtcConnection(rt::Executor ex, std::shared_ptr<transport::Connection> link,
                                   std::shared_ptr<PeerConnection> peer, std::shared_ptr<ChannelEnd> end)
    : ex_(std::move(ex)), link_(std::move(link)), peer_(std::move(peer)), end_(std::move(end)) {}

// Dropping the last handle makes the multiplexer send its close: that too
// must reach the other side before the peer connection goes.
WebRtcConnection::~WebRtcConnection() {
  if (end_ && !link_->is_closed()) end_->closing_first = true;
  link_.reset();
  close_peer_at_channel_end(std::chrono::milliseconds(0));
}

// Under load the multiplexer's last frames can take longer than any fixed
// delay to reach the other side, which would then read a bare end instead
// of the close and its reason: the peer connection waits for the channel's
// end instead.
void WebRtcConnection::close_peer_at_channel_end(std::chrono::milliseconds fallback) {
  if (!peer_) return;
  if (!end_) {
    close_peer_connection_later(ex_, std::move(peer_), fallback);
    return;
  }
  rt::spawn(ex_, [](std::shared_ptr<PeerConnection> peer, std::shared_ptr<ChannelEnd> end) -> rt::Task<void> {
    auto waiting = rt::with_deadline(rt::never_cancelled(), kPeerCloseLimit, end->sent.wait());
    (void)co_await std::move(waiting);
    co_await peer->close();
  }(std::move(peer_), end_));
}

rt::Task<transport::TransportResult<transport::TransportStream>> WebRtcConnection::open_stream() {
  return link_->open_stream();
}

std::optional<transport::TransportResult<transport::TransportStream>> WebRtcConnection::try_open_stream() {
  return link_->try_open_stream();
}

rt::Task<transport::TransportResult<transport::TransportStream>> WebRtcConnection::accept_stream() {
  return link_->accept_stream();
}

rt::Task<void> WebRtcConnection::close(std::string reason) {
  if (end_ && !link_->is_closed()) end_->closing_first = true;
  co_await link_->close(std::move(reason));
  close_peer_at_channel_end(kPeerCloseDelay);
}

rt::Task<std::string> WebRtcConnection::closed() { return link_->closed(); }

PeerConnectionGuard::~PeerConnectionGuard() {
  close_peer_connection_later(ex_, std::move(peer_), std::chrono::milliseconds(0));
}

void close_peer_connection_later(rt::Executor ex, std::shared_ptr<PeerConnection> peer,
                                 std::chrono::milliseconds delay) {
  if (!peer) return;
  rt::spawn(std::move(ex), [](std::shared_ptr<PeerConnection> peer, std::chrono::milliseconds delay) -> rt::Task<void> {
    if (delay.count() > 0) co_await rt::sleep_for(delay);
    co_await peer->close();
  }(std::move(peer), delay));
}

namespace {

// The first of the two waits to finish decides; later ones are ignored.
struct Outcome {
  std::mutex mutex;
  std::optional<std::optional<TransportError>> value;  // an empty error: the channel opened
  rt::Event decided;

  void settle(std::optional<TransportError> v) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value.emplace(std::move(v));
    }
    decided.set();
  }
};

// Held by the channel's open handler: firing it opens, dropping it unfired
// (the channel or its peer connection went first) means it never will.
struct OpenSlot {
  explicit OpenSlot(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
  ~OpenSlot() {
    if (!fired) outcome->settle(TransportError::other("webrtc: data channel never opened"));
  }
  void fire() {
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
    }
    outcome->settle(std::nullopt);
  }
  std::mutex mutex;
  bool fired = false;
  std::shared_ptr<Outcome> outcome;
};

// The latest ICE connection state; readers wait for a change, or learn that
// none can come (the handler that wrote it is gone).
struct IceStateCell {
  std::mutex mutex;
  IceConnectionState state = IceConnectionState::Unspecified;
  std::uint64_t version = 0;
  bool writer_gone = false;
  rt::WaitList waiters;

  void store(IceConnectionState s) {
    std::lock_guard lock(mutex);
    state = s;
    ++version;
    waiters.wake_all();
  }
  void writer_left() {
    std::lock_guard lock(mutex);
    writer_gone = true;
    waiters.wake_all();
  }
};

struct IceCellWriter {
  explicit IceCellWriter(std::shared_ptr<IceStateCell> c) : cell(std::move(c)) {}
  ~IceCellWriter() { cell->writer_left(); }
  std::shared_ptr<IceStateCell> cell;
};

rt::Task<void> watch_ice(std::shared_ptr<IceStateCell> cell, std::shared_ptr<Outcome> outcome) {
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock lock(cell->mutex);
    if (cell->version != seen || seen == 0) {
      seen = cell->version;
      const auto s = cell->state;
      lock.unlock();
      if (s == IceConnectionState::Connected || s == IceConnectionState::Completed) {
        // Once connected the channel gets its 8 s whatever ICE does next.
        co_await rt::sleep_for(kChannelOpenLimit);
        outcome->settle(
            retryable(fmt::format("data channel not open {}s after ICE connected", kChannelOpenLimit.count())));
        co_return;
      }
      if (s == IceConnectionState::Failed || s == IceConnectionState::Closed) {
        outcome->settle(retryable(fmt::format("ICE {}", state_name(s))));
        co_return;
      }
      continue;
    }
    if (cell->writer_gone) co_return;
    co_await rt::park(rt::never_cancelled(), [&](const std::shared_ptr<rt::Waiter>& w) {
      cell->waiters.add(w);
      lock.unlock();
    });
  }
}

struct AbortOnExit {
  rt::TaskHandle<void> handle;
  ~AbortOnExit() { handle.abort(); }
};

IceConnectionState known(IceConnectionState s) {
  return static_cast<std::uint8_t>(s) <= static_cast<std::uint8_t>(IceConnectionState::Closed)
             ? s
             : IceConnectionState::Unspecified;
}

}  // namespace

rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> open_channel_connection(
    std::shared_ptr<PeerConnection> peer, std::shared_ptr<DataChannel> channel, transport::PeerEndpoint remote,
    bool initiator) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>();
  {
    auto slot = std::make_shared<OpenSlot>(outcome);
    channel->on_open([slot] { slot->fire(); });
  }
  auto cell = std::make_shared<IceStateCell>();
  cell->store(known(peer->ice_connection_state()));
  {
    auto writer = std::make_shared<IceCellWriter>(cell);
    peer->on_ice_connection_state([writer](IceConnectionState s) { writer->cell->store(known(s)); });
  }
  // A change between the first read and the handler is not lost.
  cell->store(known(peer->ice_connection_state()));

  {
    AbortOnExit watcher{rt::spawn(ex, watch_ice(cell, outcome))};
    co_await outcome->decided.wait();
  }
  std::optional<TransportError> failure;
  {
    std::lock_guard lock(outcome->mutex);
    failure = *outcome->value;
  }
  if (failure) co_return std::move(*failure);

  auto messages = channel->detach();
  if (!messages) co_return TransportError::other("webrtc: " + messages.error());
  auto end = std::make_shared<ChannelEnd>();
  auto pipe = data_channel_pipe(ex, std::move(*messages), end);
  auto link = mux::start(ex, std::move(pipe), initiator, std::move(remote), transport::TransportKind::WebRtc);

  std::weak_ptr<transport::Connection> weak_link = link;
  peer->on_connection_state([ex, weak_link](PeerConnectionState s) {
    if (s != PeerConnectionState::Disconnected && s != PeerConnectionState::Failed && s != PeerConnectionState::Closed)
      return;
    // Called on a stack thread: the close runs on the runtime.
    rt::spawn(ex, [](std::weak_ptr<transport::Connection> weak, std::string reason) -> rt::Task<void> {
      if (auto link = weak.lock()) co_await link->close(std::move(reason));
    }(weak_link, fmt::format("webrtc {}", state_name(s))));
  });
  co_return std::shared_ptr<transport::Connection>(
      std::make_shared<WebRtcConnection>(ex, std::move(link), std::move(peer), std::move(end)));
}

}  // namespace vhb::transport_webrtc
