#pragma once
// What a certificate move's receiving side is given in tests: a store in a
// folder of the test's choosing and a consent that answers as told, keeping
// what it was asked about and the labels it was shown. Also the signing certificate the tests send.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "feature/platform_services.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::feature::test {

class FolderLocator final : public CertificateLocator {
 public:
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> npki_folder() const override { return folder; }
};

class AnsweringConsent final : public ConsentPrompt {
 public:
  bool answer = true;
  bool present = true;  // someone there to answer
  std::vector<std::string> labels;
  std::vector<protocol::Capability> asked;  // every question's capability, in order
  bool can_ask() const override { return present; }
  rt::Task<bool> ask(identity::DeviceInfo, protocol::Capability capability) override {
    asked.push_back(capability);
    co_return answer;
  }
  rt::Task<bool> ask_with_detail(identity::DeviceInfo, protocol::Capability capability, std::string detail) override {
    asked.push_back(capability);
    labels.push_back(std::move(detail));
    co_return answer;
  }
};

// A DER certificate for O=Bank, CN `common_name`, valid until 2030-01-01,
// made by Python's cryptography package; its bytes.
inline std::string made_cert(const std::filesystem::path& out, const std::string& common_name = "ABC()001") {
  auto r = testing::run_process({testing::kSystemPython, testing::source_file("src/plus/tests/make_cert.py").string(),
                                 common_name, "utf8", out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return testing::read_file(out);
}

}  // namespace vhb::feature::test
