#pragma once
// The error of every transport operation.
#include <fmt/format.h>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "transport/transport_kind.hpp"

namespace vhb::transport {

class TransportError {
 public:
  enum class Kind : std::uint8_t { NotImplemented, Unsupported, Cancelled, TimedOut, Closed, Refused, Protocol, Io, Other };

  TransportError() = default;
  static TransportError not_implemented(TransportKind kind);
  static TransportError unsupported(std::string endpoint_text);
  static TransportError cancelled();
  static TransportError timed_out(std::chrono::nanoseconds limit);
  static TransportError closed(std::string text);
  static TransportError refused(std::string text);
  static TransportError protocol(std::string text);
  static TransportError io(boost::system::error_code ec);
  static TransportError other(std::string text);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::chrono::nanoseconds limit() const { return limit_; }
  TransportKind transport_kind() const { return transport_kind_; }
  boost::system::error_code io_error() const { return io_; }
  std::string display() const;

  bool operator==(const TransportError& o) const { return display() == o.display() && kind_ == o.kind_; }

 private:
  Kind kind_ = Kind::Other;
  std::string text_;
  std::chrono::nanoseconds limit_{0};
  TransportKind transport_kind_ = TransportKind::Tcp;
  boost::system::error_code io_;
};

template <class T>
using TransportResult = boost::system::result<T, TransportError>;

// 10s, 1.5s, 300ms: seconds at one second and above, else milliseconds.
std::string compact_duration(std::chrono::nanoseconds d);

}  // namespace vhb::transport

template <>
struct fmt::formatter<vhb::transport::TransportError> : fmt::formatter<std::string_view> {
  auto format(const vhb::transport::TransportError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
