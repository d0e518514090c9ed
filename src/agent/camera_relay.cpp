#include "agent/camera_relay.hpp"

#include <optional>
#include <utility>

#include "agent/agent_event.hpp"
#include "feature/camera_wire_frame.hpp"
#include "session/extended_error.hpp"
#include "rt/deadline.hpp"
#include "session/payloads.hpp"

namespace vhb::agent {

namespace {

// The next frame, or the reason the session ends.
struct Next {
  std::optional<feature::CamFrame> frame;
  std::string reason;
};

rt::Task<Next> next_frame(session::SessionStream& stream) {
  auto envelope = co_await stream.recv_envelope();
  if (!envelope) co_return Next{std::nullopt, session::ExtendedError::from_session_error(envelope.error()).display()};
  if (!*envelope) co_return Next{std::nullopt, std::string(kCameraClosed)};
  if ((*envelope)->ty != protocol::MessageType::CamFrame) {
    co_return Next{std::nullopt, "unexpected " + std::string(protocol::message_kind_name((*envelope)->ty))};
  }
  auto frame = session::decode_payload<feature::CamFrame>((*envelope)->p);
  if (!frame) co_return Next{std::nullopt, session::ExtendedError::session(frame.error()).display()};
  if (!is_valid_camera_jpeg(frame->jpeg)) co_return Next{std::nullopt, std::string(kInvalidFrame)};
  co_return Next{std::move(*frame), {}};
}

}  // namespace

bool is_valid_camera_jpeg(std::span<const std::uint8_t> jpeg) {
  return jpeg.size() >= 2 && jpeg.size() <= feature::kMaxCameraFrameBytes && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
}

rt::Task<void> camera_relay(CameraRelay relay) {
  std::string reason;
  for (;;) {
    auto reading = next_frame(relay.stream);
    auto next = co_await rt::with_cancel(relay.stop, std::move(reading));
    if (!next) {
      reason = kCameraStopped;
      break;
    }
    if (!next->frame) {
      reason = std::move(next->reason);
      break;
    }
    auto& frame = *next->frame;
    // Only a watching webcam viewer is worth the copy.
    if (relay.frames.receiver_count() > 0) {
      relay.frames.send(std::make_shared<const std::vector<std::uint8_t>>(frame.jpeg));
    }
    // A frame's push replaces the session's previous one on the board, so
    // frames never crowd the push channel that carries the prompts.
    auto text = push_text(AgentEvent{
        AgentEvent::CameraFrame{relay.session, frame.seq, frame.width, frame.height, std::move(frame.jpeg)}});
    if (text) relay.board->put(relay.session, std::move(text));
  }
  (void)co_await relay.stream.send_empty(protocol::MessageType::CamStop);
  (void)co_await relay.stream.finish();
  relay.registry->unregister(relay.session);
  relay.board->remove(relay.session);
  publish_push(relay.pushes, AgentEvent{AgentEvent::SessionEnded{relay.session, std::move(reason)}});
  // The relay's sending end goes with it, which ends every webcam stream of the session.
}

}  // namespace vhb::agent
