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

}  // namespace

rt::Task<void> run_keepalive(SessionStream control, Session session, rt::Receiver<std::string> close_requests) {
  auto& s = *session.state();
  auto [reader, writer] = std::move(control).into_halves();
  auto [codes_tx, codes_rx] = rt::channel<std::uint16_t>(kControlMessageQueue);
  auto reader_task = rt::spawn(s.ex, read_control(std::move(reader), session, std::move(codes_tx)));

  Ticker ticker(s.ex, kKeepaliveInterval);
  std::uint32_t missed_ticks = 0;
  std::size_t first_source = 0;  // rotates: no source has priority over the others

  for (bool looping = true; looping;) {
    s.control_wake->reset();
    if (std::exchange(s.ping_wanted, false)) {
      auto sent = co_await writer.send_empty(MessageType::Ping);
      if (!sent) {
        co_await close_after_failed_write(reader_task, session);
        break;
      }
    }
    std::optional<Source> ready;
    std::optional<std::string> close_request;
    std::optional<std::uint16_t> code;
    for (std::size_t i = 0; i < kSources.size() && !ready; ++i) {
      switch (const Source source = kSources[(first_source + i) % kSources.size()]) {
        case Source::Cancel:
          if (s.cancel.is_cancelled()) ready = source;
          break;
        case Source::CloseRequest:
          if (auto r = close_requests.take()) {
            close_request = std::move(*r);
            ready = source;
          }
          break;
        case Source::ControlMessage: {
          auto c = codes_rx.take();
          if (c) {
            code = *c;
            ready = source;
          } else if (c.error() == rt::ChannelError::closed) {
            code = kReaderEnded;
            ready = source;
          }
          break;
        }
        case Source::Tick:
          if (ticker.take()) ready = source;
          break;
      }
    }
    first_source = (first_source + 1) % kSources.size();

    if (!ready) {
      const std::array<rt::Event*, 2> events = {s.control_wake.get(), &ticker.event()};
      (void)co_await rt::wait_any(events, s.cancel);
      continue;
    }

    switch (*ready) {
      case Source::Cancel: looping = false; break;
      case Source::CloseRequest: {
        // The peer should learn why; a failure to tell it does not stop the close.
        const ClosePayload payload{*close_request};
        (void)co_await writer.send(MessageType::Close, payload);
        (void)co_await writer.flush();
        session.mark_closed(std::move(*close_request));
        looping = false;
        break;
      }
      case Source::ControlMessage:
        if (*code != kReaderEnded) note_heard(s);
        if (*code == kReaderEnded) {
          session.mark_closed(session.close_reason());
          looping = false;
        } else if (*code == protocol::code_of(MessageType::Ping)) {
          missed_ticks = 0;
          auto sent = co_await writer.send_empty(MessageType::Pong);
          if (!sent) {
            co_await close_after_failed_write(reader_task, session);
            looping = false;
          }
        } else {
          missed_ticks = 0;
        }
        break;
      case Source::Tick: {
        ++missed_ticks;
        if (missed_ticks > kMaxMissedTicks) {
          session.mark_closed("keepalive timeout");
          looping = false;
          break;
        }
        auto sent = co_await writer.send_empty(MessageType::Ping);
        if (!sent) {
          co_await close_after_failed_write(reader_task, session);
          looping = false;
        }
        break;
      }
    }
  }

  // Closing the connection first ends the reader's wait as the end of its
  // stream, so it finishes by itself; an abort (which unwinds it by an
  // exception through every frame) is left for a transport whose close does
  // not end its streams' reads.
  std::string reason = session.close_reason();
  co_await s.connection->close(std::move(reason));
  reader_task.abort();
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
