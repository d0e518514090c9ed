/*
 * Drives send_with_resume without a network: the fixture supplies connect and send steps whose
 * endings each test scripts, and a test clock stands in for real time. A test fills outcomes or
 * connect_error, runs the send, then checks the reply, attempt times, published events and
 * captured log lines. The steps keep their records in the fixture, and attempt_times doubles as
 * the attempt counter that picks the next outcome.
 */
#include "node/send_files.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "log/capture.hpp"
#include "node/node.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::node {
namespace {

using transfer::TransferError;
using transfer::TransferResult;
using transfer::TransferSummary;

// A send whose attempts end as the test scripts them, under the test clock.
struct SendResumeTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Declared after clock because it refers to it; members are destroyed in reverse order, so it
  // goes first.
  rt::ScopedClock use_clock{clock};
  log::CaptureSink log;
  NodeEventSender events{64};
  // Subscribed before a test runs anything, so events wait here until event_kinds() or a test's
  // own loop takes them.
  rt::BroadcastReceiver<NodeEvent> seen = events.subscribe();
  rt::CancellationToken token;
  identity::DeviceId device{};

  std::vector<TransferResult<TransferSummary>> outcomes;  // one per attempt; the last repeats
  std::vector<rt::Instant> attempt_times;
  // A no-op by default, since calling an empty std::function would throw.
  std::function<void(int attempt)> during_attempt = [](int) {};
  std::optional<connection::ConnectionError> connect_error;
  std::vector<std::string> told;       // the ids the caller heard
  std::vector<bool> resumed_connects;  // per connect: whether it followed an interruption

  SendAttemptSteps steps() {
    SendAttemptSteps s;
    // The captured this lives in the lambda object, not in the coroutine it starts, so the steps
    // must outlive any suspended attempt.
    s.connect = [this](rt::CancellationToken,
                       bool resuming) -> rt::Task<connection::ConnectionResult<session::Session>> {
      resumed_connects.push_back(resuming);
      // Stays set across calls, so every connect fails alike and the send step is not reached.
      if (connect_error) co_return *connect_error;
      co_return session::Session();
    };
    s.send = [this](session::Session, transfer::ProgressSink progress, rt::CancellationToken,
                    std::function<void(const std::string&)> on_manifest) -> rt::Task<TransferResult<TransferSummary>> {
      // Read before the push below, so it counts from zero: the first attempt reports 0 bytes done
      // and passes 1 to during_attempt.
      const int n = static_cast<int>(attempt_times.size());
      attempt_times.push_back(clock.now());
      on_manifest("0123456789abcdef0123456789abcdef");
      transfer::TransferProgress p;
      p.bytes_done = static_cast<std::uint64_t>(n);
      (void)progress.offer(std::move(p));
      during_attempt(n + 1);
      // With two outcomes, a third attempt (n = 2) is held to index 1 and repeats the last.
      // outcomes must not be empty here: size() - 1 would wrap and the index would run past the
      // end.
      co_return outcomes[std::min<std::size_t>(n, outcomes.size() - 1)];
    };
    s.events = events;
    s.on_transfer_id = [this](const std::string& id) { told.push_back(id); };
    return s;
  }
  std::string run_send() {
    // An error's display carries its layer as a prefix, such as "transfer: ", which the text in
    // the failure event lacks.
    auto r = testing::block_on(ioc, clock, send_with_resume(device, steps(), token));
    return r ? "ok" : r.error().display();
  }
  // The kinds of the events published, in order.
  std::vector<std::string> event_kinds() {
    std::vector<std::string> out;
    // Takes the events out of the queue, so a second call sees only those published since.
    while (auto e = seen.try_recv()) {
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Event kinds not named here are dropped without a trace in the list.
            if constexpr (std::is_same_v<V, NodeEvent::TransferProgress>) out.push_back("progress");
            if constexpr (std::is_same_v<V, NodeEvent::TransferDone>) out.push_back("done");
            if constexpr (std::is_same_v<V, NodeEvent::TransferFailed>) out.push_back("failed: " + v.error);
          },
          e->value);
    }
    return out;
  }
  static TransferResult<TransferSummary> summary() {
    TransferSummary s;
    s.transfer_id = "0123456789abcdef0123456789abcdef";
    s.resumed_bytes = 4096;
    return s;
  }
  // The ending that leads to another attempt; a session error sent by the peer is final, as a
  // later test shows.
  static TransferResult<TransferSummary> cut() {
    return TransferError::session(session::SessionError::closed("stream ended"));
  }
};

TEST_F(SendResumeTest, AnInterruptedSendResumesAfterAShortWait) {
  outcomes = {cut(), summary()};
  EXPECT_EQ(run_send(), "ok");
  ASSERT_EQ(attempt_times.size(), 2U);
  const auto wait = attempt_times[1] - attempt_times[0];
  EXPECT_GE(wait, std::chrono::milliseconds(125));
  EXPECT_LE(wait, std::chrono::milliseconds(250));
  // Must be an ASSERT: the line found next is dereferenced.
  ASSERT_EQ(log.count("vhb_node", "transfer interrupted; will resume"), 1U);
  auto line = log.find("vhb_node", "transfer interrupted; will resume");
  // The number is that of the attempt that just ended, not of the one to come.
  EXPECT_EQ(line->value("attempt"), "1");
  EXPECT_EQ(line->value("error"), "session: session closed: stream ended");
  // Each attempt's progress comes before the outcome.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"progress", "progress", "done"}));
  // The caller hears the transfer's own id from every attempt.
  EXPECT_EQ(told, std::vector<std::string>(2, "0123456789abcdef0123456789abcdef"));
  // The resume dials as one (every pass, whatever the receiver said as it went).
  EXPECT_EQ(resumed_connects, (std::vector<bool>{false, true}));
}

TEST_F(SendResumeTest, SixInterruptionsEndTheSendWithTheLastError) {
  // The last error differs from the five before it, so the reply shows which one is reported.
  outcomes = {cut(), cut(), cut(),
              cut(), cut(), TransferError::io(std::make_error_code(std::errc::no_space_on_device))};
  EXPECT_EQ(run_send(), "transfer: io: No space left on device");
  ASSERT_EQ(attempt_times.size(), 6U);
  // One fewer than the attempts, as no wait follows the sixth.
  EXPECT_EQ(log.count("vhb_node", "transfer interrupted; will resume"), 5U);
  for (std::size_t k = 1; k < 6; ++k) {
    // The ceiling doubles from 250 ms: before attempt 6, k = 5 gives 250 * 16 = 4000 ms, so the
    // wait must lie between 2000 and 4000 ms.
    const auto nominal = std::chrono::milliseconds(250) * (1 << (k - 1));
    const auto wait = attempt_times[k] - attempt_times[k - 1];
    EXPECT_GE(wait, nominal / 2) << "before attempt " << k + 1;
    EXPECT_LE(wait, nominal) << "before attempt " << k + 1;
  }
  const auto kinds = event_kinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "failed: io: No space left on device");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "progress"), 6);
}

TEST_F(SendResumeTest, AFinalErrorEndsTheSendAtOnce) {
  struct Case {
    std::string name;
    TransferResult<TransferSummary> outcome;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"rejected", TransferError::rejected("no room"), "transfer: rejected by receiver: no room"},
      {"unnamed path", TransferError::invalid_manifest("unnamed path /"), "transfer: invalid manifest: unnamed path /"},
      {"a file not verified", TransferError::file_verification(2), "transfer: file 2 failed whole-file verification"},
      {"a peer's error", TransferError::session(session::SessionError::peer_error(protocol::ErrorCode::Internal, "x")),
       "transfer: session: peer error Internal: x"},
  };
  for (const auto& c : cases) {
    outcomes = {c.outcome};
    // Also restarts the attempt counter, so each case is counted from its first attempt.
    attempt_times.clear();
    EXPECT_EQ(run_send(), c.reply) << c.name;
    EXPECT_EQ(attempt_times.size(), 1U) << c.name;
  }
  // The log is not cleared between cases, so this covers all of them.
  EXPECT_EQ(log.count("vhb_node", "transfer interrupted; will resume"), 0U);
}

TEST_F(SendResumeTest, CancelDuringAResumeWaitEndsTheSendAtOnce) {
  outcomes = {cut()};
  during_attempt = [this](int) { clock.advance(std::chrono::milliseconds(1)); };
  auto h = rt::spawn(ioc.get_executor(), send_with_resume(device, steps(), token));
  testing::run_ready(ioc);
  ASSERT_EQ(attempt_times.size(), 1U);
  ASSERT_FALSE(h.is_finished());  // waiting to resume
  const auto cancelled_at = clock.now();
  token.cancel();
  // Cancelling alone does not finish the task; it ends when the loop runs it again.
  testing::run_ready(ioc);
  ASSERT_TRUE(h.is_finished());
  // An unmoved clock proves that the cancel ended the wait, not its expiry.
  EXPECT_EQ(clock.now(), cancelled_at);
  auto r = testing::block_on(ioc, clock, h.join());
  // The outer result is the join's and the inner one is the send's: the task ran to its end, and
  // the send failed.
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "transfer: cancelled");
  const auto kinds = event_kinds();
  EXPECT_EQ(kinds.back(), "failed: cancelled");
}

TEST_F(SendResumeTest, AFailedConnectionIsNotRetried) {
  connect_error = connection::ConnectionError::no_address(device);
  const auto reply = run_send();
  EXPECT_EQ(reply, "connection: " + connect_error->display());
  // Only the send step records times, so an empty list means no attempt got past connecting.
  EXPECT_TRUE(attempt_times.empty());
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"failed: " + connect_error->display()}));
}

TEST_F(SendResumeTest, TheFailureNamesTheTransferOnceItsManifestWasBuilt) {
  outcomes = {TransferError::rejected("no")};
  run_send();
  std::optional<std::string> id;
  // Reads the queue directly because event_kinds() keeps only the error text. With no failure
  // event, id stays empty and the comparison fails.
  while (auto e = seen.try_recv())
    if (auto* f = std::get_if<NodeEvent::TransferFailed>(&e->value)) id = f->transfer_id;
  EXPECT_EQ(id, "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace vhb::node
