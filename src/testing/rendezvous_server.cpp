/*
 * Starts a Node server as a child process and drives it from the test with curl. The constructor
 * makes certificates, launches the script and reads one line to learn both ports; when one of
 * these steps fails, it returns with the ports at zero and the reason in error_. The control calls
 * use the http port learnt there, so they need a successful start.
 */
#include "testing/rendezvous_server.hpp"

#include <cstdlib>
#include <stdexcept>

#include "testing/process.hpp"
#include "testing/test_ca.hpp"

namespace vhb::testing {
namespace {

std::uint16_t port_after(const std::string& line, const std::string& key) {
  // The quotes are part of the search, so that http does not match inside https.
  const auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  // The 3 covers two quotes and a colon: for "http":8080 the number starts 4 + 3 = 7 characters
  // after the match, and stoi stops at the first non-digit.
  return static_cast<std::uint16_t>(std::stoi(line.substr(at + key.size() + 3)));
}

}  // namespace

RendezvousServer::RendezvousServer(const std::filesystem::path& script, const std::vector<std::string>& prefix,
                                   const std::vector<std::string>& options) {
  TestCertificates certs;
  if (!make_test_certificates(dir_.path(), certs, error_)) return;
  ca_file_ = certs.ca;
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"node", script.string(), "--cert", certs.cert.string(), "--key", certs.key.string()});
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<ChildProcess>(argv);
  if (!child_->started()) {
    error_ = child_->start_error();
    return;
  }
  auto line = child_->read_line(std::chrono::seconds(20));
  if (!line) {
    error_ = "the server printed no ports: " + child_->wait(std::chrono::seconds(1)).err;
    return;
  }
  https_port_ = port_after(*line, "https");
  http_port_ = port_after(*line, "http");
}

void RendezvousServer::control(const std::string& json) const {
  // The body on standard input: a control message may be larger than an argument may.
  auto res = run_process({"curl", "-sS", "--noproxy", "*", "--data-binary", "@-", http_url() + "/control"}, json);
  if (res.exit_code != 0) throw std::runtime_error("control: " + res.err);
}

std::string RendezvousServer::requests() const {
  auto res = run_process({"curl", "-sS", "--noproxy", "*", http_url() + "/control/requests"});
  if (res.exit_code != 0) throw std::runtime_error("requests: " + res.err);
  return res.out;
}

void prepare_for_test(const RendezvousServer& server) {
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  ::setenv("NO_PROXY", "*", 1);
  server.control(R"({"reset":true,"clear_requests":true,"replay":false,"turn":{"mode":"404"}})");
}

}  // namespace vhb::testing
