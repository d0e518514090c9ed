/*
 * Runs one session in fixed stages: injector available, user consents, InputReady sent, then
 * batches until the stream ends or something fails. Each batch is decoded, limited in size,
 * filtered by the rate window and awaited in the injector before the next is read, which keeps
 * events in order. Failures travel up as one ExtendedError, which the entry at the end turns into
 * an event.
 */
#include "feature/remote_input_service.hpp"

#include <string>
#include <utility>

#include "feature/feature_context.hpp"
#include "feature/platform_services.hpp"
#include "protocol/error_payload.hpp"
#include "rt/deadline.hpp"
#include "session/error_reply.hpp"
#include "session/payloads.hpp"

namespace vhb::feature {

namespace {

using session::ExtendedError;
using session::ExtendedResult;

// The active session: batches until the peer's end or the first failure.
rt::Task<ExtendedResult<void>> inject_batches(session::SessionStream& stream, InputInjector& injector) {
  // One window serves the whole session, so splitting events over more batches gains no extra
  // budget.
  InputRateWindow window(rt::clock().now());
  for (;;) {
    auto received = co_await stream.recv_envelope();
    if (!received) co_return ExtendedError::session(received.error());
    // A successful receive without an envelope is the peer's end of the stream, the one way a
    // session ends without an error.
    if (!*received) co_return ExtendedResult<void>();
    const protocol::Envelope& envelope = **received;
    if (envelope.ty != protocol::MessageType::InputEvents) {
      co_return ExtendedError::failed("unexpected " + std::string(protocol::message_kind_name(envelope.ty)));
    }
    auto batch = session::decode_payload<InputEventsPayload>(envelope.p);
    if (!batch) co_return ExtendedError::session(batch.error());
    // Counts the events as received, before any are filtered out: 64 pass, 65 end the session.
    if (batch->events.size() > kMaxInputBatch) co_return ExtendedError::failed(std::string(kBatchTooLargeText));
    window.admit(batch->events, rt::clock().now());
    // A batch can be emptied by sanitising or by a spent budget; the session simply goes on.
    if (batch->events.empty()) continue;
    auto injecting = injector.inject(std::move(batch->events));
    auto injected = co_await std::move(injecting);
    if (!injected) co_return ExtendedError::not_available(injected.error());
  }
}

}  // namespace

void InputRateWindow::admit(std::vector<InputEvent>& events, rt::Instant now) {
  // With 990 events counted, a batch of 64 valid ones keeps 10 and drops 54. If the next batch
  // comes 1.2 s after the start, the new window begins at that moment, not at 1.0 s.
  if (now - start_ >= kInputRateWindow) {
    start_ = now;
    count_ = 0;
  }
  std::size_t kept = 0;
  for (auto& event : events) {
    if (count_ >= kInputEventsPerWindow) break;
    auto sanitized = InputEvent::sanitize(std::move(event));
    if (!sanitized) continue;
    // `kept` never runs ahead of the event being read, so compacting in place overwrites no unread
    // event. Events that sanitising rejects use no budget.
    events[kept++] = std::move(*sanitized);
    ++count_;
  }
  events.resize(kept);
}

rt::Task<ExtendedResult<void>> serve_remote_input_stream(session::SessionStream& stream, identity::DeviceInfo peer,
                                                         ConsentPrompt& host, InputInjector& injector,
                                                         ActivityReport activity) {
  // Checked before the prompt, so the user is not asked about a session that could not run.
  if (!injector.available()) {
    co_await session::reply_feature_error(stream, protocol::ErrorCode::NotSupported, kNoRemoteInputReply);
    co_return ExtendedError::not_available(std::string(kNoInputSinkText));
  }
  auto asking =
      ask_within(host, std::move(peer), protocol::Capability::RemoteInput, kInputConsentLimit, rt::never_cancelled());
  const bool allowed = co_await std::move(asking);
  if (!allowed) {
    co_await session::reply_feature_error(stream, protocol::ErrorCode::Rejected, kInputDeclinedReply);
    co_return ExtendedError::declined();
  }
  auto ready = co_await stream.send_empty(protocol::MessageType::InputReady);
  if (!ready) co_return ExtendedError::session(ready.error());

  activity(true);
  // The result is held back rather than returned at once, so that finish, the inactive report and
  // the close follow a failed session as well as a normal one.
  auto ended = co_await inject_batches(stream, injector);
  (void)co_await injector.finish();
  activity(false);
  (void)co_await stream.close();
  co_return ended;
}

rt::Task<void> serve_remote_input(FeatureCall& call) {
  // The providers are held for the whole session, whatever happens to the context meanwhile.
  auto host = call.ctx->services.consent_prompt;
  auto injector = call.ctx->services.input_injector;
  auto serving = serve_remote_input_stream(call.stream, call.peer, *host, *injector,
                                           report_remote_input_active(call.ctx, call.from));
  auto ended = co_await std::move(serving);
  // Missing injector, declined consent and a broken session all arrive here as errors and are
  // published alike.
  if (ended) co_return;
  call.ctx->emit(FeatureRefused{call.from, "remote_input", ended.error().display()});
}

}  // namespace vhb::feature
