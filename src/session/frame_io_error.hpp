#pragma once
// The input/output failures that framing itself detects on a byte stream (as
// opposed to those the stream reports), with the texts the wire protocol fixes.
#include <boost/system/error_code.hpp>
#include <type_traits>

namespace vhb::session {

enum class FrameIoError : int {
  header_truncated = 1,  // "frame header truncated"
  early_eof,             // "early eof"
  write_zero,            // "failed to write whole buffer"
};

const boost::system::error_category& frame_io_category() noexcept;

inline boost::system::error_code make_error_code(FrameIoError e) noexcept {
  return {static_cast<int>(e), frame_io_category()};
}

}  // namespace vhb::session

template <>
struct boost::system::is_error_code_enum<vhb::session::FrameIoError> : std::true_type {};
