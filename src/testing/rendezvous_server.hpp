#pragma once
// The Node rendezvous test server (tests/rendezvous/server.js) running beside
// a test: plain http on 127.0.0.1 and https with a certificate from a test CA
// made for this run. Its CA file is what SSL_CERT_FILE names for clients.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/paths.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::testing {

class RendezvousServer {
 public:
  // `script` is tests/rendezvous/server.js of the source tree; `prefix` runs
  // it (for instance inside a namespace) and `options` go after its own.
  explicit RendezvousServer(const std::filesystem::path& script, const std::vector<std::string>& prefix = {},
                            const std::vector<std::string>& options = {});
  bool started() const { return http_port_ != 0; }
  const std::string& start_error() const { return error_; }

  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string https_url() const { return "https://localhost:" + std::to_string(https_port_); }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::filesystem::path cert_file() const { return dir_.path() / "server.pem"; }
  std::uint16_t https_port() const { return https_port_; }

  // POSTs one JSON object to /control (curl, separate arguments).
  void control(const std::string& json) const;
  // Every /v1 request the server received, as its JSON list.
  std::string requests() const;

 private:
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t http_port_ = 0;
  std::uint16_t https_port_ = 0;
  std::string error_;
};

// Reset, point this process's clients at it: its CA trusted, no proxy.
void prepare_for_test(const RendezvousServer& server);

#ifdef VHB_SOURCE_FROM_TEST_BINARY
// A suite whose tests share one server; each test starts with it reset.
template <class Base = ::testing::Test>
class WithRendezvousServer : public Base {
 protected:
  static void SetUpTestSuite() { server_ = new RendezvousServer(source_file("tests/rendezvous/server.js")); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->started()) << server_->start_error();
    prepare_for_test(*server_);
  }
  static inline RendezvousServer* server_ = nullptr;
};
#endif

}  // namespace vhb::testing
