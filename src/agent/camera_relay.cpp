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

// A board no one reads gets nothing made for it; the session's frame from
// before goes, so that a later reader starts at a fresh one.
template <class Board, class Make>
void offer_frame(Board& board, const std::string& session, Make make) {
  if (!board.watched()) {
    board.forget(session);
    return;
  }
  if (auto push = make()) board.put(session, std::move(push));
}

// A frame's push replaces the session's previous one on the boards, so
// frames never crowd the push channel that carries the prompts.
void offer_frame_push(CameraRelay& relay, feature::CamFrame& frame) {
  if (!relay.board->watched() && !relay.events->watched()) {
    relay.board->forget(relay.session);
    relay.events->forget(relay.session);
    return;
  }
  auto event = std::make_shared<const AgentEvent>(
      AgentEvent{AgentEvent::CameraFrame{relay.session, frame.seq, frame.width, frame.height, std::move(frame.jpeg)}});
  offer_frame(*relay.board, relay.session, [&] { return push_text(*event); });
  offer_frame(*relay.events, relay.session, [&] { return event; });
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
    offer_frame_push(relay, frame);
  }
  (void)co_await relay.stream.send_empty(protocol::MessageType::CamStop);
  (void)co_await relay.stream.finish();
  relay.registry->unregister(relay.session);
  relay.board->remove(relay.session);
  relay.events->remove(relay.session);
  publish_push(relay.pushes, AgentEvent{AgentEvent::SessionEnded{relay.session, std::move(reason)}});
  // The relay's sending end goes with it, which ends every webcam stream of the session.
}

}  // namespace vhb::agent
