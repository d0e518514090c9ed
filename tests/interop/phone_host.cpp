// phone_host: the headless agent as a phone looks to the desktop, for the
// window tests. Its identity says "phone", its camera is GStreamer's test
// source (a moving ball, so that frames differ), and the replies that
// another device sends to its notifications are printed on standard output,
// one JSON line each, since a phone would hand them to the app that posted
// them. The rest is the agent's: the IPC endpoint in VHB_HOME, prompts
// answered by its local clients, stopped by shutdown, SIGINT or SIGTERM.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/headless.hpp"
#include "camera_gst/gst_camera.hpp"
#include "log/log.hpp"
#include "node/node_config.hpp"
#include "pairing/pairing_prompt.hpp"

namespace {

using namespace vhb;

class PrintedReplies final : public feature::NotificationReplier {
 public:
  rt::Task<feature::ServiceResult> reply(std::string key, std::string text) override {
    print("notification reply", key, &text);
    co_return feature::ServiceResult();
  }
  rt::Task<feature::ServiceResult> dismiss(std::string key) override {
    print("notification dismiss", key, nullptr);
    co_return feature::ServiceResult();
  }

 private:
  static void print(const char* what, const std::string& key, const std::string* text) {
    nlohmann::json line = {{"key", key}};
    if (text) line["text"] = *text;
    std::printf("%s %s\n", what, line.dump().c_str());
    std::fflush(stdout);
  }
};

feature::PlatformServices phone_services(const node::NodeConfig& config, rt::Executor) {
  auto services =
      feature::PlatformServices::create(std::make_shared<pairing::FixedPairingPrompt>(false),
                                        std::make_shared<feature::MemoryInbox>(), config.max_transfer_bytes);
  services.camera = std::make_shared<camera_gst::GstCamera>("videotestsrc is-live=true pattern=ball");
  services.notification_reply = std::make_shared<PrintedReplies>();
  return services;
}

}  // namespace

int main() {
  log::init_from_env();
  node::NodeConfig config = node::desktop_node_config(std::nullopt);
  config.device_name = "Test phone";
  config.device_type = identity::DeviceType::Phone;
  const int code = agent::run_headless_agent(std::move(config), phone_services);
  camera_gst::shut_down_gstreamer();
  return code;
}
