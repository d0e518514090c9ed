/*
 * Keeps one transport per kind and dials a peer's endpoints as a staggered race. The endpoints are
 * first filtered and put in rank order; then each gets its own task, which sends its outcome
 * through a channel to the loop in connect_any. That loop alone decides when the next attempt
 * starts, which connection wins and which error is returned. An attempt is bounded by
 * attempt_limit, so the loop can wait without a timer of its own once no endpoint is left to
 * start.
 */
#include "transport/transport_registry.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <deque>

#include "log/log.hpp"
#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"

namespace vhb::transport {

namespace {

constexpr auto kSameKindStagger = std::chrono::milliseconds(300);
constexpr auto kOtherKindStagger = std::chrono::milliseconds(1500);
constexpr std::string_view kTarget = "vhb_transport::registry";

struct AttemptOutcome {
  PeerEndpoint endpoint;
  std::optional<TransportResult<std::shared_ptr<Connection>>> result;  // none: the task itself failed
  std::string failure;
};

// Runs one dial under its time limit and reports how it ended. Cancellation and timeout arrive as
// an error inside the result, while an exception is turned into failure text with no result. The
// arguments are taken by value because the task outlives the loop step that started it, and
// connect gets references into this coroutine's own copies.
rt::Task<void> attempt(std::shared_ptr<Transport> transport, PeerEndpoint endpoint, rt::CancellationToken cancel,
                       rt::Sender<AttemptOutcome> report) {
  AttemptOutcome out{endpoint, std::nullopt, {}};
  try {
    out.result = co_await run_with_deadline(cancel, attempt_limit(endpoint), transport->connect(endpoint, cancel));
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;  // aborted: nothing to report
    out.failure = e.what();
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  (void)report.offer(std::move(out));
}

// Aborts the attempts still running when the race is left (also by an abort of the caller).
struct AttemptSet {
  std::vector<rt::TaskHandle<void>> tasks;
  ~AttemptSet() {
    for (auto& t : tasks) t.abort();
  }
};

// Covers IPv4 only; an IPv6 address returns false. The mask keeps the upper four bits of the
// second byte, so 172.16 to 172.31 match: 20 & 0xF0 is 16, but 32 & 0xF0 is 32.
bool is_private_or_link_local(const SocketAddress& a) {
  if (a.family() != SocketAddress::Family::V4) return false;
  const auto ip = a.ip();
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168) ||
         (ip[0] == 169 && ip[1] == 254);
}

}  // namespace

void TransportRegistry::register_transport(std::shared_ptr<Transport> t) {
  // Read before the pointer is moved into the map.
  const auto kind = t->kind();
  transports_.insert_or_assign(kind, std::move(t));
}

std::vector<TransportKind> TransportRegistry::kinds() const {
  std::vector<TransportKind> out;
  for (const auto& [k, t] : transports_) out.push_back(k);
  return out;
}

// Returns null when no transport of this kind is registered.
std::shared_ptr<Transport> TransportRegistry::get(TransportKind kind) const {
  auto it = transports_.find(kind);
  return it == transports_.end() ? nullptr : it->second;
}

std::vector<PeerEndpoint> TransportRegistry::dialable_endpoints(std::span<const PeerEndpoint> endpoints) const {
  std::vector<PeerEndpoint> out;
  out.reserve(4);
  for (const auto& e : endpoints) {
    auto it = transports_.find(e.kind);
    if (it == transports_.end()) continue;
    if (!it->second->info().implemented || !it->second->handles(e)) continue;
    out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PeerEndpoint& a, const PeerEndpoint& b) { return rank(a.kind) < rank(b.kind); });
  // Only neighbours are compared. Tcp A, quic B, tcp A sorts to B, A, A and loses one A, but tcp
  // A, tcp C, tcp A keeps all three because the sort leaves equal ranks in the caller's order.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::chrono::nanoseconds attempt_limit(const PeerEndpoint& e) {
  using std::chrono::seconds;
  switch (e.kind) {
    case TransportKind::WebRtc:
    case TransportKind::Relay: return seconds(35);
    case TransportKind::Usb:
    case TransportKind::Memory: return seconds(10);
    case TransportKind::Quic:
    case TransportKind::Tcp:
      // Private and link-local addresses get half the time of other sockets. An endpoint whose
      // address is not a socket falls through to 10 s.
      if (auto s = e.address.get_if<PeerAddress::Socket>(); s && is_private_or_link_local(s->addr)) return seconds(5);
      return seconds(10);
  }
  return seconds(10);
}

rt::Task<TransportResult<std::shared_ptr<Connection>>> TransportRegistry::connect_any(
    std::span<const PeerEndpoint> endpoints, const rt::CancellationToken& cancel,
    std::vector<AttemptFailure>* failures) const {
  auto ranked = dialable_endpoints(endpoints);
  if (ranked.empty()) co_return TransportError::other("no reachable endpoint for any registered transport");

  auto ex = co_await boost::asio::this_coro::executor;
  std::deque<PeerEndpoint> queue(ranked.begin(), ranked.end());
  auto [report, outcomes] = rt::unbounded_channel<AttemptOutcome>();
  AttemptSet attempts;
  std::size_t running = 0;
  std::optional<TransportError> last;
  std::chrono::nanoseconds delay = kSameKindStagger;

  bool start_next = true;
  for (;;) {
    if (start_next && !queue.empty()) {
      PeerEndpoint e = std::move(queue.front());
      queue.pop_front();
      // The head start belongs to the attempt being started and depends on what follows it. With
      // quic, quic, tcp the second quic may start after 300 ms, and tcp 1500 ms after that.
      delay = (!queue.empty() && queue.front().kind != e.kind) ? std::chrono::nanoseconds(kOtherKindStagger)
                                                               : std::chrono::nanoseconds(kSameKindStagger);
      auto transport = transports_.at(e.kind);  // ranked implies registered
      VHB_LOG_DEBUG(kTarget, "trying endpoint", log::field("endpoint", e));
      attempts.tasks.push_back(rt::spawn(ex, attempt(std::move(transport), std::move(e), cancel, report)));
      ++running;
    }
    start_next = false;
    // The race is lost only when nothing runs and nothing is left to start; the latest recorded
    // error is then the answer.
    if (running == 0 && queue.empty()) {
      if (last) co_return *last;
      co_return TransportError::other("unreachable");
    }

    // Wait for an outcome, for at most the stagger delay while endpoints remain.
    boost::system::result<AttemptOutcome, rt::ChannelError> next = rt::ChannelError::cancelled;
    if (queue.empty()) {
      next = co_await outcomes.recv();
    } else {
      // A fresh token for each wait, separate from the caller's: the timer cancels it to end the
      // receive, not the attempts. The timer's lambda holds a copy, which shares its state with
      // this one.
      rt::CancellationToken waited;
      auto timer = rt::clock().schedule(ex, rt::clock().now() + delay, [waited] { waited.cancel(); });
      next = co_await outcomes.recv(waited);
      timer->cancel();
      if (!next) {
        start_next = true;  // the delay ran out: the running attempts keep running
        continue;
      }
    }
    if (!next) co_return TransportError::other("unreachable");
    --running;
    AttemptOutcome out = std::move(*next);

    if (!out.result) {
      last = TransportError::other(out.failure);
      if (failures) failures->push_back({out.endpoint, *last});
      continue;
    }
    if (*out.result) {
      // The winner: stop the others and close what they still deliver.
      auto winner = std::move(**out.result);
      for (auto& t : attempts.tasks) t.abort();
      // Joining comes before draining: an attempt may have connected and reported just before the
      // abort reached it. Once all tasks have ended no further outcome can arrive, so the loop
      // below finds every stray connection.
      for (auto& t : attempts.tasks) (void)co_await t.join();
      while (auto stray = outcomes.take()) {
        if (stray->result && *stray->result) co_await (**stray->result)->close("lost the race");
      }
      attempts.tasks.clear();
      co_return winner;
    }
    const TransportError& err = out.result->error();
    // Cancellation ends the whole race, so it is not added to failures and no further endpoint is
    // tried.
    if (err.kind() == TransportError::Kind::Cancelled) co_return err;  // the rest are aborted on the way out
    VHB_LOG_DEBUG(kTarget, "endpoint failed", log::field("endpoint", out.endpoint), log::field("error", err));
    last = err;
    if (failures) failures->push_back({out.endpoint, err});
    // A reported error brings the next endpoint forward at once instead of waiting out the rest of
    // the delay.
    if (!queue.empty()) start_next = true;
  }
}

}  // namespace vhb::transport
