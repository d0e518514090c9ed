// camera_start, camera_stop and camera_webcam_url: watching another device's camera. The start
// answers with the session's id as soon as the request is on its way; the
// frames, or the reason the session ended, arrive as pushes.
#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "agent/camera_relay.hpp"
#include "agent/method_table.hpp"
#include "agent/road.hpp"
#include "agent/webcam_server.hpp"
#include "crypto/random.hpp"
#include "rt/spawn.hpp"

namespace vhb::agent {

namespace {

// Opens a camera stream to the device and sends the start request; no answer is awaited.
rt::Task<RoadResult<session::SessionStream>> start_camera(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                          feature::CameraParams params) {
  auto connecting = connect_for(std::move(node), device, protocol::Capability::Camera);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto opening = open_road_stream(std::move(*session), protocol::Capability::Camera);
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  auto sent = co_await stream->send(protocol::MessageType::CamStart, params);
  if (!sent) co_return RoadError(sent.error());
  co_return std::move(*stream);
}

rt::Task<TextResult<std::string>> camera_start(std::shared_ptr<Agent> agent, req::CameraStart params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<std::string>(device.error());
  auto starting = start_camera(agent->node, *device, params.params);
  auto stream = co_await std::move(starting);
  if (!stream) co_return refuse<std::string>(feature_service_text(stream.error()));

  std::string id = fmt::format("cam-{:016x}", crypto::random_u64());
  auto stop = agent->stop.child();
  agent->camera_sessions.insert_or_assign(id, stop);
  auto frames = agent->webcam->register_session(id);
  auto ex = co_await boost::asio::this_coro::executor;
  rt::spawn(ex, camera_relay(CameraRelay{std::move(*stream), id, std::move(stop), agent->pushes, agent->camera_frames,
                                         agent->camera_frame_events, std::move(frames), agent->webcam}));
  co_return reply(std::move(id));
}

rt::Task<TextResult<nlohmann::json>> camera_stop(std::shared_ptr<Agent> agent, req::CameraStop params) {
  std::optional<rt::CancellationToken> stop;
  auto it = agent->camera_sessions.find(params.session);
  if (it != agent->camera_sessions.end()) {
    stop = std::move(it->second);
    agent->camera_sessions.erase(it);
  }
  // The relay sees its token and ends on its own task, with "stopped".
  if (stop) stop->cancel();
  co_return json_reply(true);
}

rt::Task<TextResult<std::string>> camera_webcam_url(std::shared_ptr<Agent> agent, req::CameraWebcamUrl params) {
  auto asking = webcam_stream_url(agent->webcam, std::move(params.session), agent->stop);
  auto url = co_await std::move(asking);
  if (!url) co_return refuse<std::string>(std::move(url).error());
  co_return reply(std::move(*url));
}

}  // namespace

void add_camera_methods(MethodTable& table) {
  table.set<req::CameraStart>(camera_start);
  table.set<req::CameraStop>(camera_stop);
  table.set<req::CameraWebcamUrl>(camera_webcam_url);
}

}  // namespace vhb::agent
