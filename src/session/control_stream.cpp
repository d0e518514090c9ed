#include "session/control_stream.hpp"

#include <array>

#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
#include "session/peer_text.hpp"
#include "session/session_state.hpp"

namespace vhb::session {

namespace {

using protocol::MessageType;

// Reported on the control-message queue when the reader has finished.
constexpr std::uint16_t kReaderEnded = 0;

// Queues one code for the control writer and wakes it; false once it no longer listens.
rt::Task<bool> report(rt::Sender<std::uint16_t>& codes, rt::Event& wake, std::uint16_t code) {
  auto sent = co_await codes.send(code);
  wake.set();
  co_return bool(sent);
}

// The control reader: reports the type of every accepted envelope; a Close
// records the peer's reason; anything that ends or breaks the stream ends it.
rt::Task<void> read_control(SessionStreamReader reader, Session session, rt::Sender<std::uint16_t> codes) {
  const std::shared_ptr<rt::Event> wake = session.state()->control_wake;
  for (;;) {
    auto envelope = co_await reader.recv_envelope();
    if (!envelope || !*envelope) break;
    if ((*envelope)->ty == MessageType::Close) {
      auto payload = decode_payload<ClosePayload>((*envelope)->p);
      const std::string reason = payload ? clean_peer_text(payload->reason) : std::string();
      session.mark_closed("peer closed: " + reason);
      break;
    }
    const bool listening = co_await report(codes, *wake, protocol::code_of((*envelope)->ty));
    if (!listening) co_return;
  }
  (void)co_await report(codes, *wake, kReaderEnded);
}

// A periodic tick on the current clock, delivered as an event. The tick of
// the moment it starts counts for nothing, so the first one comes a period later.
class Ticker {
 public:
  Ticker(rt::Executor ex, rt::Duration period)
      : ex_(std::move(ex)), period_(period), next_(rt::clock().now() + period) {
    schedule();
  }
  ~Ticker() {
    if (timer_) timer_->cancel();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  rt::Event& event() { return *fired_; }

  // Takes a tick that has come. A task delayed past several periods takes
  // one tick for them all: the session counts ticks as they are delivered.
  bool take() {
    if (!fired_->is_set()) return false;
    fired_->reset();
    const auto now = rt::clock().now();
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
    schedule();
    return true;
  }

 private:
  void schedule() {
    timer_ = rt::clock().schedule(ex_, next_, [fired = fired_] { fired->set(); });
  }

  rt::Executor ex_;
  rt::Duration period_;
  rt::Instant next_;
  std::shared_ptr<rt::Event> fired_ = std::make_shared<rt::Event>();
  std::shared_ptr<rt::ScheduledTimer> timer_;
};

// A control write that fails means the connection is going. What the peer
// sent before it went, its Close among it, is read first, so that the session
// ends with the peer's reason rather than with our write; a reader that does
// not end by itself is not waited for beyond this.
constexpr rt::Duration kReaderSettleLimit = std::chrono::seconds(1);

rt::Task<void> close_after_failed_write(const rt::TaskHandle<void>& reader, const Session& session) {
  auto ended = reader.done_event().wait();
  (void)co_await rt::with_deadline(rt::never_cancelled(), kReaderSettleLimit, std::move(ended));
  session.mark_closed("control write failed");
}

// Whatever the peer sent on the control stream is a sign of life.
void note_heard(SessionState& s) {
  s.last_heard = rt::clock().now();
  std::exchange(s.heard, std::make_shared<rt::Event>())->set();
}

enum class Source : std::uint8_t { Cancel, CloseRequest, ControlMessage, Tick };
constexpr std::array<Source, 4> kSources = {Source::Cancel, Source::CloseRequest, Source::ControlMessage, Source::Tick};

// What one source had for the keepalive: the reason of a close request, the
// type code of a control message (kReaderEnded once the reader has ended).
struct Ready {
  Source source = Source::Cancel;
  std::optional<std::string> close_request;
  std::uint16_t code = 0;
};

// One run of the control stream's writing side: the pings it sends, the
// pongs it answers, the close it is asked for, and the ticks it counts
// without a word from the peer.
class Keepalive {
 public:
  Keepalive(SessionStream control, Session session, rt::Receiver<std::string> close_requests)
      : session_(std::move(session)),
        s_(*session_.state()),
        close_requests_(std::move(close_requests)),
        ticker_(s_.ex, kKeepaliveInterval) {
    auto [reader, writer] = std::move(control).into_halves();
    writer_ = std::move(writer);
    auto [codes_tx, codes_rx] = rt::channel<std::uint16_t>(kControlMessageQueue);
    codes_ = std::move(codes_rx);
    reader_task_ = rt::spawn(s_.ex, read_control(std::move(reader), session_, std::move(codes_tx)));
  }

  rt::Task<void> run() {
    for (bool looping = true; looping;) {
      s_.control_wake->reset();
      if (std::exchange(s_.ping_wanted, false)) {
        const bool sent = co_await send_or_close(MessageType::Ping);
        if (!sent) break;
      }
      auto ready = take_ready();
      if (!ready) {
        const std::array<rt::Event*, 2> events = {s_.control_wake.get(), &ticker_.event()};
        (void)co_await rt::wait_any(events, s_.cancel);
        continue;
      }
      looping = co_await handle(std::move(*ready));
    }
    co_await close_connection();
  }

 private:
  // The first source with something ready, the sources asked in an order
  // that rotates at every call: none has priority over the others.
  std::optional<Ready> take_ready() {
    std::optional<Ready> ready;
    for (std::size_t i = 0; i < kSources.size() && !ready; ++i) {
      ready = take(kSources[(first_source_ + i) % kSources.size()]);
    }
    first_source_ = (first_source_ + 1) % kSources.size();
    return ready;
  }

  std::optional<Ready> take(Source source) {
    switch (source) {
      case Source::Cancel:
        if (s_.cancel.is_cancelled()) return Ready{source, std::nullopt, 0};
        break;
      case Source::CloseRequest:
        if (auto r = close_requests_.take()) return Ready{source, std::move(*r), 0};
        break;
      case Source::ControlMessage: {
        auto c = codes_.take();
        if (c) return Ready{source, std::nullopt, *c};
        if (c.error() == rt::ChannelError::closed) return Ready{source, std::nullopt, kReaderEnded};
        break;
      }
      case Source::Tick:
        if (ticker_.take()) return Ready{source, std::nullopt, 0};
        break;
    }
    return std::nullopt;
  }

  // Whether the run goes on after `ready`.
  rt::Task<bool> handle(Ready ready) {
    switch (ready.source) {
      case Source::Cancel: co_return false;
      case Source::CloseRequest: co_await close_on_request(std::move(*ready.close_request)); co_return false;
      case Source::ControlMessage: co_return co_await on_control_message(ready.code);
      case Source::Tick: co_return co_await on_tick();
    }
    co_return false;
  }

  rt::Task<void> close_on_request(std::string reason) {
    // The peer should learn why; a failure to tell it does not stop the close.
    const ClosePayload payload{reason};
    (void)co_await writer_.send(MessageType::Close, payload);
    (void)co_await writer_.flush();
    session_.mark_closed(std::move(reason));
  }

  rt::Task<bool> on_control_message(std::uint16_t code) {
    if (code == kReaderEnded) {
      session_.mark_closed(session_.close_reason());
      co_return false;
    }
    note_heard(s_);
    missed_ticks_ = 0;
    if (code == protocol::code_of(MessageType::Ping)) co_return co_await send_or_close(MessageType::Pong);
    co_return true;
  }

  rt::Task<bool> on_tick() {
    ++missed_ticks_;
    if (missed_ticks_ > kMaxMissedTicks) {
      session_.mark_closed("keepalive timeout");
      co_return false;
    }
    co_return co_await send_or_close(MessageType::Ping);
  }

  // Sends an empty control message; a failed write closes the session and
  // answers false.
  rt::Task<bool> send_or_close(MessageType type) {
    auto sent = co_await writer_.send_empty(type);
    if (sent) co_return true;
    co_await close_after_failed_write(reader_task_, session_);
    co_return false;
  }

  // Closing the connection first ends the reader's wait as the end of its
  // stream, so it finishes by itself; an abort (which unwinds it by an
  // exception through every frame) is left for a transport whose close does
  // not end its streams' reads.
  rt::Task<void> close_connection() {
    std::string reason = session_.close_reason();
    co_await s_.connection->close(std::move(reason));
    reader_task_.abort();
  }

  Session session_;
  SessionState& s_;
  rt::Receiver<std::string> close_requests_;
  SessionStreamWriter writer_;
  rt::Receiver<std::uint16_t> codes_;
  rt::TaskHandle<void> reader_task_;
  Ticker ticker_;
  std::uint32_t missed_ticks_ = 0;
  std::size_t first_source_ = 0;
};

}  // namespace

rt::Task<void> run_keepalive(SessionStream control, Session session, rt::Receiver<std::string> close_requests) {
  Keepalive keepalive(std::move(control), std::move(session), std::move(close_requests));
  co_await keepalive.run();
}

rt::Task<bool> peer_answers(Session session, rt::CancellationToken cancel) {
  auto& s = *session.state();
  if (cancel.is_cancelled() || session.is_closed()) co_return false;
  if (rt::clock().now() - s.last_heard < kRecentlyHeard) co_return true;
  const auto& connection = session.connection();
  const std::uint64_t received = connection->stats().bytes_received;
  const rt::Instant give_up = rt::clock().now() + kPeerAnswerLimit;
  s.ping_wanted = true;
  s.control_wake->set();
  for (;;) {
    // Bytes of the peer's on the connection count as well: a Pong may wait
    // behind the data of a busy link.
    const std::shared_ptr<rt::Event> next = s.heard;
    const rt::Duration left = give_up - rt::clock().now();
    auto waiting = rt::with_deadline(cancel, std::min<rt::Duration>(left, kPeerAnswerLook), next->wait());
    auto waited = co_await std::move(waiting);
    if (cancel.is_cancelled() || session.is_closed()) co_return false;
    if ((waited && *waited == rt::WaitStatus::ready) || connection->stats().bytes_received != received) co_return true;
    if (rt::clock().now() >= give_up) co_return false;
  }
}

}  // namespace vhb::session
