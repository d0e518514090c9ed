/*
 * Each stream is served in one pass: receive the request, act through a device provider, send one
 * answer, close the stream, then emit an event on the local context. A failed receive or send ends
 * the pass early with only a local refusal. What the device could not do does not stop the
 * exchange: it travels to the asker as a note in the answer and is then reported locally as well.
 * The entry points at the end take the providers from the context and hand them by reference to
 * the functions that do the work.
 */
#include "feature/find_lock_streams.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "codec/text.hpp"
#include "feature/feature_context.hpp"
#include "feature/find_lock_records.hpp"
#include "platform/screen_lock.hpp"
#include "protocol/error_payload.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"

namespace vhb::feature {

namespace {

// Only tells this device: nothing is sent to the peer, so a caller that owes the peer an answer
// sends it separately.
void refuse(const FeatureCall& call, std::string_view feature, std::string reason) {
  call.ctx->emit(FeatureRefused{call.from, std::string(feature), std::move(reason)});
}

// Two failures give one line, such as "this device cannot ring; invalid location from the OS". No
// notes give none rather than an empty text, which is how the caller knows that nothing failed.
std::optional<std::string> joined_notes(const std::vector<std::string>& notes) {
  if (notes.empty()) return std::nullopt;
  std::string out = notes.front();
  for (std::size_t i = 1; i < notes.size(); ++i) out += "; " + notes[i];
  return out;
}

}  // namespace

std::uint32_t ring_secs_to_use(std::optional<std::uint32_t> asked) {
  // The default is filled in before clamping: none gives 30, 0 gives 5 and 600 gives 120.
  return std::clamp(asked.value_or(kDefaultRingSecs), kMinRingSecs, kMaxRingSecs);
}

std::optional<std::string> clean_find_message(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  std::string kept = codec::without_controls(*message, kMaxFindMessageChars, false);
  // Tested after the controls are dropped, so a message of controls and spaces counts as none.
  // Trimming serves the test alone: the text returned keeps its outer spaces.
  if (codec::trim_white_space(kept).empty()) return std::nullopt;
  return kept;
}

// The limits themselves pass, so a latitude of exactly 90 is accepted. An infinite accuracy would
// pass the sign test, hence the separate finiteness test.
bool is_plausible_location(const Location& location) {
  // Comparisons with a NaN are false: a coordinate that is not a number fails.
  return std::abs(location.lat) <= 90.0 && std::abs(location.lon) <= 180.0 && std::isfinite(location.accuracy_m) &&
         location.accuracy_m >= 0.0F;
}

rt::Task<void> serve_find_device_stream(FeatureCall& call, DeviceFinder& finder) {
  constexpr std::string_view kFeature = "find_device";
  auto request = co_await call.stream.recv<FindRequest>(protocol::MessageType::FindRequest);
  if (!request) {
    refuse(call, kFeature, session::ExtendedError::session(request.error()).display());
    co_return;
  }
  const auto ring_secs = ring_secs_to_use(request->ring_secs);
  auto message = clean_find_message(request->message);

  DeviceLocation result;
  std::vector<std::string> notes;
  if (request->ring) {
    // Awaited before locating starts; a ring that fails adds a note and the location is still
    // tried.
    result.rang = co_await finder.ring(ring_secs, message);
    if (!result.rang) notes.emplace_back(kCannotRingNote);
  }
  if (request->locate) {
    auto located = co_await finder.locate();
    if (!located) {
      notes.push_back(located.error());
    } else if (!is_plausible_location(*located)) {
      notes.emplace_back(kInvalidLocationNote);
    } else {
      result.location = *located;
    }
  }
  result.note = joined_notes(notes);

  auto sent = co_await call.stream.send(protocol::MessageType::FindResult, result);
  if (!sent) {
    refuse(call, kFeature, session::ExtendedError::session(sent.error()).display());
    co_return;
  }
  (void)co_await call.stream.close();
  // Reached only once the answer is sent, and emitted even when ringing or locating failed.
  call.ctx->emit(FindRequested{call.from, request->ring, request->locate, std::move(message)});
  // What this device could not do is told here as well as to the asker.
  if (result.note) refuse(call, kFeature, *result.note);
}

rt::Task<void> serve_lock_screen_stream(FeatureCall& call, platform::ScreenLocker& locker) {
  constexpr std::string_view kFeature = "lock_screen";
  auto request = co_await call.stream.recv<session::EmptyPayload>(protocol::MessageType::LockRequest);
  if (!request) {
    refuse(call, kFeature, session::ExtendedError::session(request.error()).display());
    co_return;
  }
  // Asked before locking, so that a device without a screen lock answers with a NotSupported error
  // instead of a LockDone.
  if (!locker.can_lock()) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::NotSupported, platform::kCannotLockText);
    (void)co_await call.stream.close();
    refuse(call, kFeature, session::ExtendedError::not_available(std::string(kNoScreenLockText)).display());
    co_return;
  }
  LockDone done;
  auto locked = co_await locker.lock();
  done.locked = locked.has_value();
  // A failed lock is still a normal answer: locked stays false and the note carries the locker's
  // error.
  if (!locked) done.note = locked.error().display();

  auto sent = co_await call.stream.send(protocol::MessageType::LockDone, done);
  if (!sent) {
    refuse(call, kFeature, session::ExtendedError::session(sent.error()).display());
    co_return;
  }
  (void)co_await call.stream.close();
  if (done.locked) {
    call.ctx->emit(ScreenLocked{call.from, std::string(kScreenLockedReason)});
  } else {
    refuse(call, kFeature, std::string(kCouldNotLockPrefix) + done.note.value_or(""));
  }
}

rt::Task<void> serve_find_device(FeatureCall& call) {
  // The provider is held for the whole exchange, whatever happens to the context meanwhile.
  auto service = call.ctx->services.find_device;
  co_await serve_find_device_stream(call, *service);
}

rt::Task<void> serve_lock_screen(FeatureCall& call) {
  // This local keeps the locker alive while the awaited call uses it by reference.
  auto locker = call.ctx->services.screen_locker;
  co_await serve_lock_screen_stream(call, *locker);
}

}  // namespace vhb::feature
