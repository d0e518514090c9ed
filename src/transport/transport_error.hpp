/*
 * Defines the error type that transport operations return and the result alias that carries it. A
 * static factory fixes the kind, formats the message from the table of texts and attaches a typed
 * detail where there is one. Callers can then branch on the kind or read the detail without
 * parsing the message.
 */
#pragma once
// The error of every transport operation.
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "error/shape.hpp"
#include "transport/transport_kind.hpp"

namespace vhb::transport {

class TransportError : public error::Shape<TransportError> {
 public:
  enum class Kind : std::uint8_t {
    NotImplemented,
    Unsupported,
    Cancelled,
    TimedOut,
    Closed,
    Refused,
    Protocol,
    Io,
    Other
  };
  // The placeholders have to match what the factories pass to make: no argument for Cancelled, one
  // for every other kind.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Other, "{}"},
      {Kind::NotImplemented, "transport {} is not implemented in this build"},
      {Kind::Unsupported, "endpoint {} cannot be handled by this transport"},
      {Kind::Cancelled, "operation cancelled"},
      {Kind::TimedOut, "operation timed out after {}"},  // the limit in compact_duration form
      {Kind::Closed, "connection closed: {}"},
      {Kind::Refused, "peer refused: {}"},
      {Kind::Protocol, "protocol violation: {}"},
      {Kind::Io, "io: {}"},
  };

  static TransportError not_implemented(TransportKind kind);
  static TransportError unsupported(std::string endpoint_text);
  static TransportError cancelled();
  static TransportError timed_out(std::chrono::nanoseconds limit);
  static TransportError closed(std::string text);
  static TransportError refused(std::string text);
  static TransportError protocol(std::string text);
  static TransportError io(boost::system::error_code ec);
  static TransportError other(std::string text);

  // The text the error carries: the endpoint's, the peer's or its own; the system's for Io.
  const std::string& text() const { return text_; }
  std::chrono::nanoseconds limit() const { return limit_; }
  boost::system::error_code io_error() const { return io_; }

 private:
  template <Kind K>
  static TransportError carrying(std::string text) {
    // make reads the text before it is moved from: since C++17 the object expression of a call is
    // evaluated before the call's arguments.
    return make<K>(text).with(&TransportError::text_, std::move(text));
  }

  // Stays empty for NotImplemented, Cancelled and TimedOut, whose factories do not go through
  // carrying.
  std::string text_;
  // Zero unless the error was made by timed_out.
  std::chrono::nanoseconds limit_{0};
  boost::system::error_code io_;
};

template <class T>
using TransportResult = boost::system::result<T, TransportError>;

// 10s, 1.5s, 300ms: seconds at one second and above, else milliseconds.
std::string compact_duration(std::chrono::nanoseconds d);

}  // namespace vhb::transport
