#pragma once
// The error of every reader and writer of records: one text. The refusal texts
// are shared by the CBOR and JSON readers, so that a record refuses the same
// input with the same words whatever form it came in.
#include <boost/system/result.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vhb::codec {

class Error {
 public:
  Error() = default;
  // Named, not converting: a result<std::string, Error> must not mistake a text for an error.
  static Error text(std::string message) {
    Error e;
    e.message = std::move(message);
    return e;
  }
  const std::string& display() const { return message; }
  bool operator==(const Error&) const = default;

  std::string message;
};

template <class T = void>
using Result = boost::system::result<T, Error>;

// "duplicate field `x`"
Error duplicate_field(std::string_view name);
// "missing field `x`"
Error missing_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (also the one- and two-name forms)
Error unknown_variant(std::string_view found, std::span<const std::string_view> expected);
// "invalid value: <unexpected>, expected <what>"
Error invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid type: <unexpected>, expected <what>"
Error invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid length N, expected <what>"
Error invalid_length(std::uint64_t n, std::string_view expected);
// The out-of-range refusal: "invalid value: integer `300`, expected u8"
Error out_of_range(std::string_view number, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_names(std::span<const std::string_view> names);

}  // namespace vhb::codec
