#pragma once
// What the updater's tests sign and serve with: a minisign key made in the
// test, and an HTTPS server on 127.0.0.1 whose CA openssl makes in the test
// (SSL_CERT_FILE names it while the server lives).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "testing/child_process.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::updater::test {

inline std::string base64_of(const std::string& text) { return codec::base64_encode(codec::as_bytes(text)); }

inline void must_run(const std::vector<std::string>& argv) {
  auto r = testing::run_process(argv, {}, std::chrono::seconds(60));
  ASSERT_EQ(r.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err << r.out;
}

// A minisign key pair without a password, in a folder of its own.
class ReleaseSigner {
 public:
  ReleaseSigner() { must_run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}); }

  // The base64 of the public-key file: what the configuration carries.
  std::string key() const { return base64_of(testing::read_file(pub())); }

  // The base64 of the signature file of `file`, "ED" or with `legacy` "Ed".
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    auto sig = dir_ / "signature";
    std::vector<std::string> argv = {"minisign",    "-S", "-s",         sec().string(), "-m",
                                     file.string(), "-x", sig.string(), "-t",           trusted_comment};
    if (legacy) argv.push_back("-l");
    must_run(argv);
    return base64_of(testing::read_file(sig));
  }

 private:
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }
  testing::TempDir dir_;
};

class UpdateServer {
 public:
  UpdateServer() {
    const std::string d = dir_.path().string();
    testing::write_file(dir_ / "ext", "subjectAltName=IP:127.0.0.1\n");
    must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=vhb test ca"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
    must_run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext"});
    ca_env_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", d + "/ca.pem");
    server_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        testing::kSystemPython, testing::source_file("desktop/updater/tests/update_server.py").string(),
        d + "/server.pem", d + "/server.key", d});
    auto port = server_->read_line(std::chrono::seconds(30));
    EXPECT_TRUE(port) << "the test server did not start";
    base_ = "https://127.0.0.1:" + port.value_or("1");
  }

  const std::string& base() const { return base_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void routes(const nlohmann::json& table) {
    testing::write_file(dir_ / "routes.json.new", table.dump());
    std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
  }
  // The request lines seen so far, path and query.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::exists(dir_ / "requests.log", ec)) return lines;
    std::string text = testing::read_file(dir_ / "requests.log");
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Lets the replies that wait on `name` go.
  void release(const std::string& name) { testing::write_file(dir_ / name, "go"); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedEnv> ca_env_;
  std::unique_ptr<testing::ChildProcess> server_;
  std::string base_;
};

}  // namespace vhb::updater::test
