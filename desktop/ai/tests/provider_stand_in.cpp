/*
 * Runs a Python server as a child process with test certificates made for it, learns its two ports
 * from the first line it prints, then steers and inspects it over plain HTTP through curl. If the
 * certificates, the start or the port line fail, http_port_ stays 0 and started() is false.
 */
#include "provider_stand_in.hpp"

#include <stdexcept>

#include "testing/paths.hpp"
#include "testing/process.hpp"

namespace vhb::ai::testing {

ProviderStandIn::ProviderStandIn() {
  if (!vhb::testing::make_test_certificates(dir_.path(), certs_, error_)) return;
  child_ = std::make_unique<vhb::testing::ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", vhb::testing::source_file("desktop/ai/tests/provider_server.py").string(), "--cert",
      certs_.cert.string(), "--key", certs_.key.string()});
  if (!child_->started()) {
    error_ = child_->start_error();
    return;
  }
  auto line = child_->read_line(std::chrono::seconds(30));
  if (!line) {
    error_ = "the stand-in printed no ports: " + child_->wait(std::chrono::seconds(2)).err;
    return;
  }
  // The line is a JSON object such as {"http": 40001, "https": 40002}; malformed text or a missing
  // key throws out of the constructor.
  auto ports = nlohmann::json::parse(*line);
  http_port_ = ports["http"].get<std::uint16_t>();
  https_port_ = ports["https"].get<std::uint16_t>();
}

void ProviderStandIn::control(const nlohmann::json& message) const {
  // The body goes in through standard input ("@-"), and --noproxy keeps the loopback request away
  // from a proxy set in the environment.
  auto res = vhb::testing::run_process(
      {"curl", "-sS", "--noproxy", "*", "--data-binary", "@-", http_url() + "/control"}, message.dump());
  if (res.exit_code != 0) throw std::runtime_error("control: " + res.err);
}

void ProviderStandIn::route(const std::string& path, int status, const std::vector<std::string>& chunks,
                            bool stall) const {
  control({{"routes", {{path, {{"status", status}, {"chunks", chunks}, {"stall", stall}}}}}});
}

nlohmann::json ProviderStandIn::requests() const {
  auto res = vhb::testing::run_process({"curl", "-sS", "--noproxy", "*", http_url() + "/control/requests"});
  if (res.exit_code != 0) throw std::runtime_error("requests: " + res.err);
  return nlohmann::json::parse(res.out);
}

}  // namespace vhb::ai::testing
