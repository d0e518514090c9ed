#pragma once
// The outcome of one print job as the printing device reports it.
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::print {

struct PrintResult {
  bool ok = false;                   // the print back end accepted the job
  std::optional<std::string> job{};  // the print system's job id, when known
  std::string printer{};
  std::string message{};               // what was done, or why it failed
  std::vector<std::string> applied{};  // options put into effect, e.g. "copies=2"
  std::vector<std::string> ignored{};  // options left unapplied, e.g. "duplex"

  bool operator==(const PrintResult&) const = default;
};

constexpr auto codec_record(codec::tag<PrintResult>) {
  constexpr codec::FieldOptions d{.default_if_missing = true};
  return codec::record<PrintResult>(
      "PrintResult", codec::field("ok", &PrintResult::ok), codec::field("job", &PrintResult::job),
      codec::field("printer", &PrintResult::printer), codec::field("message", &PrintResult::message, d),
      codec::field("applied", &PrintResult::applied, d), codec::field("ignored", &PrintResult::ignored, d));
}

}  // namespace vhb::print
