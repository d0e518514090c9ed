#pragma once
// The payloads of a print stream that carry more than one record.
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/codec.hpp"
#include "print/print_document.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

// The printer query; no document asks for a suggestion without one.
struct PrintQueryPayload {
  std::optional<PrintDocument> doc{};
  bool operator==(const PrintQueryPayload&) const = default;
};

constexpr auto codec_record(codec::tag<PrintQueryPayload>) {
  return codec::record<PrintQueryPayload>("PrintQueryPayload",
                                          codec::field("doc", &PrintQueryPayload::doc, {.default_if_missing = true}));
}

struct PrintSubmitPayload {
  PrintDocument doc{};
  PrintOptions options{};
  std::vector<std::uint8_t> hash{};  // BLAKE3 of the whole document
  bool operator==(const PrintSubmitPayload&) const = default;
};

constexpr auto codec_record(codec::tag<PrintSubmitPayload>) {
  using P = PrintSubmitPayload;
  return codec::record<P>("PrintSubmitPayload", codec::field("doc", &P::doc), codec::field("options", &P::options),
                          codec::field("hash", &P::hash));
}

// One piece of the document; pieces follow each other until the announced size.
struct PrintDataPayload {
  std::vector<std::uint8_t> data{};
  bool operator==(const PrintDataPayload&) const = default;
};

// The same piece as it was received: its data a view into the message, as
// the receiver hashes and writes it from there.
struct ReceivedPrintData {
  codec::BorrowedBytes data{};
};

// The one description of both forms.
template <class P>
constexpr auto print_data_record() {
  return codec::record<P>("PrintDataPayload", codec::field("data", &P::data));
}
constexpr auto codec_record(codec::tag<PrintDataPayload>) { return print_data_record<PrintDataPayload>(); }
constexpr auto codec_record(codec::tag<ReceivedPrintData>) { return print_data_record<ReceivedPrintData>(); }

}  // namespace vhb::print
