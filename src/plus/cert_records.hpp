#pragma once
// A certificate set found on this computer, and the receiving device's
// answer after it stored one.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::plus {

struct LocalCert {
  std::string id{};  // 16 lower-case hexadecimal digits
  std::string ca{};
  std::string folder{};
  std::string subject{};
  std::optional<std::uint64_t> not_after{};  // Unix seconds, when the store knows it
  bool operator==(const LocalCert&) const = default;
};

constexpr auto codec_record(codec::tag<LocalCert>) {
  return codec::record<LocalCert>("LocalCert", codec::field("id", &LocalCert::id), codec::field("ca", &LocalCert::ca),
                                  codec::field("folder", &LocalCert::folder),
                                  codec::field("subject", &LocalCert::subject),
                                  codec::field("not_after", &LocalCert::not_after));
}

// Read by key: "replaced" absent is none and "already" absent is false.
struct CertInstallResult {
  std::string path{};  // where the receiving device stored the set, as it says
  std::optional<std::string> replaced{};
  bool already = false;
  bool operator==(const CertInstallResult&) const = default;
};

constexpr auto codec_record(codec::tag<CertInstallResult>) {
  return codec::record<CertInstallResult>(
      "CertInstallResult", codec::field("path", &CertInstallResult::path),
      codec::field("replaced", &CertInstallResult::replaced),
      codec::field("already", &CertInstallResult::already, {.default_if_missing = true}));
}

}  // namespace vhb::plus
