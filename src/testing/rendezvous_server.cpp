#include "testing/rendezvous_server.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "testing/process.hpp"

namespace vhb::testing {
namespace {

bool run_ok(const std::vector<std::string>& argv, std::string& error) {
  auto res = run_process(argv);
  if (res.exit_code != 0) error = argv[0] + " " + argv[1] + ": " + res.err;
  return res.exit_code == 0;
}

std::uint16_t port_after(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(line.substr(at + key.size() + 3)));
}

}  // namespace

RendezvousServer::RendezvousServer(const std::filesystem::path& script, const std::vector<std::string>& prefix,
                                   const std::vector<std::string>& options) {
  const auto d = dir_.path();
  ca_file_ = d / "ca.pem";
  {
    std::ofstream ext(d / "server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  const std::string ec = "ec";
  if (!run_ok({"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               (d / "ca.key").string(), "-out", ca_file_.string(), "-subj", "/CN=rendezvous test CA", "-days", "2",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
              error_) ||
      !run_ok({"openssl", "req", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=localhost"},
              error_) ||
      !run_ok({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca_file_.string(), "-CAkey",
               (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days", "2",
               "-extfile", (d / "server.ext").string()},
              error_))
    return;
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"node", script.string(), "--cert", (d / "server.pem").string(), "--key",
                           (d / "server.key").string()});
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
