#include "feature/camera_feature.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "feature/activity_report.hpp"
#include "feature/camera_wire_frame.hpp"
#include "feature/feature_context.hpp"
#include "feature/platform_services.hpp"
#include "protocol/error_payload.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"

namespace vhb::feature {

namespace {

constexpr std::string_view kCameraFeature = "camera";

void refuse_camera(const FeatureCall& call, std::string reason) {
  call.ctx->emit(FeatureRefused{call.from, std::string(kCameraFeature), std::move(reason)});
}

// Sends the frames until the loop ends; the failure's text when a send failed.
rt::Task<std::optional<std::string>> send_frames(session::SessionStreamWriter& writer, CameraCapture& capture,
                                                 std::chrono::milliseconds interval, rt::CancellationToken stop) {
  std::uint64_t seq = 0;
  for (;;) {
    auto next = capture.next_frame();
    auto frame = co_await rt::with_cancel(stop, std::move(next));
    if (!frame || !*frame) co_return std::nullopt;  // stopped, or the capture ran dry
    auto& captured = **frame;
    // Larger images are skipped rather than split; they take no number.
    if (captured.jpeg.size() > kMaxCameraFrameBytes) continue;
    const CamFrame out{++seq, captured.width, captured.height, std::move(captured.jpeg)};
    auto sent = co_await writer.send(protocol::MessageType::CamFrame, out);
    if (!sent) co_return session::ExtendedError::session(sent.error()).display();
    // The pause starts after the send, so a slow stream lowers the rate.
    if (co_await rt::sleep_for(interval, stop) == rt::WaitStatus::cancelled) co_return std::nullopt;
  }
}

}  // namespace

CameraPace camera_pace(CameraParams asked) {
  CameraPace pace{};
  pace.params.max_width = std::clamp(asked.max_width, kMinCameraWidth, kMaxCameraWidth);
  pace.params.fps = asked.fps == 0 ? std::uint8_t{1} : std::min(asked.fps, kMaxCameraFps);
  pace.interval = std::chrono::milliseconds(1000 / pace.params.fps);
  return pace;
}

rt::Task<bool> watch_camera_stop(std::shared_ptr<session::SessionStreamReader> reader, rt::CancellationToken stop) {
  bool viewer_stopped = false;
  for (;;) {
    auto envelope = co_await reader->recv_envelope();
    // The end and a failure end the session as CamStop does; only a failure is no asked-for stop.
    if (!envelope) break;
    if (!*envelope || (*envelope)->ty == protocol::MessageType::CamStop) {
      viewer_stopped = true;
      break;
    }
  }
  stop.cancel();
  co_return viewer_stopped;
}

rt::Task<void> serve_camera_stream(FeatureCall& call, CameraSource& camera, ConsentPrompt& consent) {
  auto asked = co_await call.stream.recv<CameraParams>(protocol::MessageType::CamStart);
  if (!asked) {
    refuse_camera(call, session::ExtendedError::session(asked.error()).display());
    co_return;
  }
  const CameraPace pace = camera_pace(*asked);

  if (!camera.available()) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::NotSupported, "this device has no camera");
    refuse_camera(call, session::ExtendedError::not_available("no camera").display());
    co_return;
  }

  auto question = ask_within(consent, call.peer, protocol::Capability::Camera, kCameraConsentWait, call.ctx->cancel);
  const bool allowed = co_await std::move(question);
  if (!allowed) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::Rejected, "declined by the user");
    refuse_camera(call, session::ExtendedError::declined().display());
    co_return;
  }

  auto starting = camera.start(pace.params);
  auto started = co_await std::move(starting);
  if (!started) {
    co_await session::reply_feature_error(call.stream, protocol::ErrorCode::Internal, started.error());
    refuse_camera(call, session::ExtendedError::not_available(started.error()).display());
    co_return;
  }
  std::unique_ptr<CameraCapture> capture = std::move(*started);

  const ActivityReport activity = report_camera_active(call.ctx, call.from);
  activity(true);

  // After the start request the watcher is the only reader, this task the only writer.
  auto [reader_half, writer] = std::move(call.stream).into_halves();
  auto reader = std::make_shared<session::SessionStreamReader>(std::move(reader_half));
  rt::CancellationToken stop;
  auto ex = co_await boost::asio::this_coro::executor;
  auto watcher = rt::spawn(ex, watch_camera_stop(reader, stop));

  auto frames = send_frames(writer, *capture, pace.interval, stop);
  auto failure = co_await std::move(frames);
  if (failure) {
    // A frame already on its way when the viewer stopped and closed fails to
    // send before the watcher has read the stop: that is still a normal end.
    auto joined = watcher.join();
    auto seen = co_await rt::with_deadline(call.ctx->cancel, kCameraStopGrace, std::move(joined));
    if (seen && *seen && **seen) failure.reset();
  }

  capture.reset();  // the camera stops
  activity(false);
  (void)co_await writer.write_end();
  watcher.abort();
  if (failure) refuse_camera(call, std::move(*failure));
}

rt::Task<void> serve_camera(FeatureCall& call) {
  // The providers are held for the whole exchange, whatever happens to the context meanwhile.
  auto camera = call.ctx->services.camera;
  auto consent = call.ctx->services.consent_prompt;
  co_await serve_camera_stream(call, *camera, *consent);
}

}  // namespace vhb::feature
