/*
 * Opens a multiplexed pipe: exchange_preface sends the fixed bytes in full, then reads as many and
 * compares them. Errors from the reader or writer pass through as I/O errors, while a call that
 * moves zero bytes gets a PrefaceIoError, given its text by the category below. Limiting the time
 * is left to the caller.
 */
#include "transport_tcp/mux_preface.hpp"

#include <algorithm>
#include <string>

namespace vhb::transport_tcp {

namespace {

class PrefaceIoCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vhb.mux_preface"; }
  std::string message(int ev) const override {
    switch (static_cast<PrefaceIoError>(ev)) {
      case PrefaceIoError::early_eof: return "early eof";
      case PrefaceIoError::write_zero: return "write zero";
      case PrefaceIoError::bad_preface: return "bad mux preface";
    }
    return "preface i/o error";
  }
};

// One shared instance, because error categories compare by address by default.
const PrefaceIoCategory& preface_io_category() {
  static const PrefaceIoCategory category;
  return category;
}

}  // namespace

boost::system::error_code make_error_code(PrefaceIoError e) { return {static_cast<int>(e), preface_io_category()}; }

rt::Task<transport::TransportResult<void>> exchange_preface(rt::AsyncReader& reader, rt::AsyncWriter& writer) {
  using transport::TransportError;
  std::span<const std::uint8_t> out(kMuxPreface);
  while (!out.empty()) {
    auto n = co_await writer.write_some(out);
    if (!n) co_return TransportError::io(n.error());
    // Without this check a writer that accepts nothing would keep the loop spinning.
    if (*n == 0) co_return TransportError::io(PrefaceIoError::write_zero);
    out = out.subspan(*n);
  }
  std::array<std::uint8_t, kMuxPreface.size()> got{};
  std::size_t filled = 0;
  while (filled < got.size()) {
    // The span covers only what is still missing: after 3 bytes, at most 5 more are asked for.
    auto n = co_await reader.read_some(std::span(got).subspan(filled));
    if (!n) co_return TransportError::io(n.error());
    if (*n == 0) co_return TransportError::io(PrefaceIoError::early_eof);
    filled += *n;
  }
  if (!std::ranges::equal(got, kMuxPreface)) co_return TransportError::protocol("bad mux preface");
  co_return transport::TransportResult<void>();
}

}  // namespace vhb::transport_tcp
