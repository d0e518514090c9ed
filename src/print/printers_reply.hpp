#pragma once
// A device's printers and its suggestion for the document it was asked
// about, as its answer to the printer query carries them.
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "print/print_options.hpp"
#include "print/printer.hpp"

namespace vhb::print {

struct PrintRecommendation {
  std::optional<std::string> printer{};
  PrintOptions options{};
  std::vector<std::string> reasons{};  // reason codes such as "duplex_saves_paper", in the device's order
  bool operator==(const PrintRecommendation&) const = default;
};

constexpr auto codec_record(codec::tag<PrintRecommendation>) {
  using R = PrintRecommendation;
  return codec::record<R>("PrintRecommendation", codec::field("printer", &R::printer),
                          codec::field("options", &R::options), codec::field("reasons", &R::reasons));
}

struct PrintersReply {
  bool available = false;  // whether the device can print at all
  std::vector<Printer> printers{};
  std::optional<PrintRecommendation> recommendation{};
  bool operator==(const PrintersReply&) const = default;
};

constexpr auto codec_record(codec::tag<PrintersReply>) {
  using R = PrintersReply;
  return codec::record<R>("PrintersReply", codec::field("available", &R::available),
                          codec::field("printers", &R::printers), codec::field("recommendation", &R::recommendation));
}

}  // namespace vhb::print
