/*
 * Turns the framing failures into boost error codes with fixed texts, and lets the two early-end
 * values match the end-of-file condition, so that callers need one test for both.
 */
#include "session/frame_io_error.hpp"

#include <boost/asio/error.hpp>
#include <string>

namespace vhb::session {

namespace {

class FrameIoCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vhb.frame"; }
  std::string message(int value) const override {
    switch (static_cast<FrameIoError>(value)) {
      case FrameIoError::header_truncated: return "frame header truncated";
      case FrameIoError::early_eof: return "early eof";
      case FrameIoError::write_zero: return "failed to write whole buffer";
    }
    // Reached by a number outside the enum, such as 0, because an error_code can pair this
    // category with any int.
    return "frame i/o error";
  }
  // Both ends of a stream that stopped early are an end of file to code that asks.
  bool equivalent(int value, const boost::system::error_condition& condition) const noexcept override {
    if (static_cast<FrameIoError>(value) == FrameIoError::write_zero) return false;
    // The argument is a condition, so eof is turned into its own default condition before the two
    // are compared.
    return condition == boost::system::error_code(boost::asio::error::eof).default_error_condition();
  }
};

}  // namespace

const boost::system::error_category& frame_io_category() noexcept {
  static const FrameIoCategory category;
  return category;
}

}  // namespace vhb::session
