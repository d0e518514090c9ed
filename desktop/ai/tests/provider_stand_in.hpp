#pragma once
// The AI provider stand-in (provider_server.py) beside a test, over http and
// over https with a test CA that SSL_CERT_FILE names.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace vhb::ai::testing {

class ProviderStandIn {
 public:
  ProviderStandIn();
  bool started() const { return http_port_ != 0; }
  const std::string& error() const { return error_; }

  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string https_url() const { return "https://localhost:" + std::to_string(https_port_); }
  const std::filesystem::path& ca_file() const { return certs_.ca; }

  void control(const nlohmann::json& message) const;
  // One route: the status and the chunks, each sent on its own.
  void route(const std::string& path, int status, const std::vector<std::string>& chunks, bool stall = false) const;
  nlohmann::json requests() const;

 private:
  vhb::testing::TempDir dir_;
  vhb::testing::TestCertificates certs_;
  std::unique_ptr<vhb::testing::ChildProcess> child_;
  std::uint16_t http_port_ = 0;
  std::uint16_t https_port_ = 0;
  std::string error_;
};

}  // namespace vhb::ai::testing
