/*
 * Makes a short-lived certificate chain by running openssl three times: a self-signed CA, a server
 * key with its signing request, and the server certificate signed by that CA. The last run reads
 * files that the first two wrote into the same folder, so their order matters. The first failure
 * stops the chain and leaves its message in error.
 */
#include "testing/test_ca.hpp"

#include <fstream>
#include <vector>

#include "testing/process.hpp"

namespace vhb::testing {
namespace {

bool run_ok(const std::vector<std::string>& argv, std::string& error) {
  auto res = run_process(argv);
  // The message uses argv[1], so callers must pass at least two elements.
  if (res.exit_code != 0) error = argv[0] + " " + argv[1] + ": " + res.err;
  return res.exit_code == 0;
}

}  // namespace

bool make_test_certificates(const std::filesystem::path& d, TestCertificates& out, std::string& error) {
  out = {d / "ca.pem", d / "server.pem", d / "server.key"};
  {
    // The inner block closes the stream, so the text is on file before openssl reads it.
    std::ofstream ext(d / "server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  const std::string ec = "ec";
  // With -nodes the keys are written unencrypted, so no run asks for a passphrase.
  return run_ok({"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 ec,
                 "-pkeyopt",
                 "ec_paramgen_curve:P-256",
                 "-nodes",
                 "-keyout",
                 (d / "ca.key").string(),
                 "-out",
                 out.ca.string(),
                 "-subj",
                 "/CN=test server CA",
                 "-days",
                 "2",
                 "-addext",
                 "basicConstraints=critical,CA:TRUE",
                 "-addext",
                 "keyUsage=critical,keyCertSign"},
                error) &&
         run_ok({"openssl", "req", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 out.key.string(), "-out", (d / "server.csr").string(), "-subj", "/CN=localhost"},
                error) &&
         run_ok({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", out.ca.string(), "-CAkey",
                 (d / "ca.key").string(), "-CAcreateserial", "-out", out.cert.string(), "-days", "2", "-extfile",
                 (d / "server.ext").string()},
                error);
}

}  // namespace vhb::testing
