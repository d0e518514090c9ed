#pragma once
// A certificate authority made for one test run and a server certificate it
// signed for localhost and 127.0.0.1 (openssl, P-256): what SSL_CERT_FILE
// names for the clients of a test server.
#include <filesystem>
#include <string>

namespace vhb::testing {

struct TestCertificates {
  std::filesystem::path ca;    // the CA's certificate
  std::filesystem::path cert;  // the server's certificate
  std::filesystem::path key;   // the server's key
};

// Writes them into `dir`; false with `error` set when openssl fails.
bool make_test_certificates(const std::filesystem::path& dir, TestCertificates& out, std::string& error);

}  // namespace vhb::testing
