#pragma once
// An agent that watches the camera of a started node over TCP on loopback:
// each trusts the other, the agent knows the node's endpoint and the node
// allows the agent's device the camera. The node keeps its default camera
// until a test puts another in slot 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "node/tests/scripted_camera.hpp"
#include "testing/drive.hpp"

namespace vhb::agent::test {

class CameraViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer.node.seed_trust(camera_node.info);
    camera_node.seed_trust(viewer.node.info);
    ASSERT_EQ(viewer.start(ioc), std::nullopt);
    ASSERT_EQ(camera_node.start(ioc), std::nullopt);
    ASSERT_TRUE(viewer.agent->node->trust.remember_endpoint(camera_node.info.device_id, camera_node.tcp_endpoint()));
    ASSERT_TRUE(testing::block_on_real(
        ioc,
        camera_node.node->set_grant(viewer.node.info.device_id, protocol::Capability::Camera, trust::Grant::Allow)));
    pushes = viewer.agent->pushes.subscribe();
    board = viewer.agent->camera_frames->subscribe();
    events = camera_node.node->subscribe();
  }
  void TearDown() override {
    viewer.stop(ioc);
    if (camera_node.node) testing::block_on_real(ioc, node::shutdown_node(*camera_node.node));
  }

  // Puts `camera` in the node's slot 9 with a consent prompt that says yes until told otherwise.
  void use_camera(std::shared_ptr<feature::CameraSource> camera) {
    camera_node.node->features.services.camera = std::move(camera);
    camera_node.node->features.services.consent_prompt = consent;
  }

  DispatchResult call(const nlohmann::json& request) {
    auto read = read_request(request, Entry::desktop);
    if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
    return testing::block_on_real(ioc, dispatch_agent_request(viewer.agent, std::move(*read)));
  }
  // camera_start for the node, with `params` unless null; the session id.
  std::string start(nlohmann::json params = nullptr) {
    nlohmann::json request = {{"method", "camera_start"},
                              {"params", {{"device", identity::encode_device_id(camera_node.info.device_id)}}}};
    if (!params.is_null()) request["params"]["params"] = params;
    auto id = call(request);
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::string>() : std::string();
  }
  bool stop(const std::string& session) {
    auto stopped = call({{"method", "camera_stop"}, {"params", {{"session", session}}}});
    return stopped && *stopped == true;
  }
  // The pushes that came since the last look: the push channel's, then the
  // frame board's newest frame of each session not seen yet.
  std::vector<nlohmann::json> drain_all() {
    auto out = drain_pushes(pushes);
    if (auto value = board.borrow(); value && *value) {
      std::uint64_t highest = board_seen;
      for (const auto& [session, frame] : **value) {
        if (frame.number <= board_seen) continue;
        out.push_back(nlohmann::json::parse(*frame.push));
        highest = std::max(highest, frame.number);
      }
      board_seen = highest;
    }
    return out;
  }
  // Collects pushes into `seen` until one of `type` arrives among the new ones; gives it.
  nlohmann::json wait_push(const std::string& type) {
    nlohmann::json found;
    testing::run_until_real(ioc, [&] {
      for (auto& p : drain_all()) {
        if (found.is_null() && p["type"] == type) found = p;
        seen.push_back(std::move(p));
      }
      return !found.is_null();
    });
    return found;
  }
  // The payloads of the pushes of `type` collected so far.
  std::vector<nlohmann::json> payloads_seen(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (const auto& p : seen) {
      if (p["type"] == type) out.push_back(p["payload"]);
    }
    return out;
  }
  // The node's camera and refusal events, after a little wait for late ones.
  std::vector<node::NodeEvent> camera_events() {
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(150));
    std::vector<node::NodeEvent> out;
    for (auto& e : node::test::drain(events)) {
      if (std::holds_alternative<node::NodeEvent::CameraActive>(e.value) ||
          std::holds_alternative<node::NodeEvent::FeatureRefused>(e.value)) {
        out.push_back(std::move(e));
      }
    }
    return out;
  }
  node::NodeEvent active(bool on) const {
    return node::NodeEvent{node::NodeEvent::CameraActive{viewer.node.info.device_id, on}};
  }

  boost::asio::io_context ioc;
  TestAgent viewer{"viewer"};
  node::test::TestNode camera_node{"camera"};
  std::shared_ptr<node::test::ScriptedCameraConsent> consent = std::make_shared<node::test::ScriptedCameraConsent>();
  rt::BroadcastReceiver<PushText> pushes;
  rt::FrameReceiver<ipc::BoardValue> board;
  std::uint64_t board_seen = 0;
  rt::BroadcastReceiver<node::NodeEvent> events;
  std::vector<nlohmann::json> seen;
};

}  // namespace vhb::agent::test
