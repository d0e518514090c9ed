#pragma once
// The error of every wire-protocol routine.
#include <fmt/format.h>

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"

namespace vhb::protocol {

class ProtocolError {
 public:
  ProtocolError() = default;
  enum class Kind : std::uint8_t { Encode, Decode, Expected, Peer, FrameTooLarge, Io };

  static ProtocolError encode(std::string text);
  static ProtocolError decode(std::string text);
  static ProtocolError expected(MessageType expected, MessageType got);
  static ProtocolError peer(ErrorPayload payload);
  static ProtocolError frame_too_large(std::size_t length);
  // An I/O error; `text` replaces the system's own message where the protocol fixes one.
  static ProtocolError io(boost::system::error_code ec, std::string text = {});

  Kind kind() const { return kind_; }
  std::string display() const;

  const std::string& text() const { return text_; }
  MessageType expected_type() const { return expected_; }
  MessageType got_type() const { return got_; }
  const ErrorPayload& payload() const { return payload_; }
  std::size_t length() const { return length_; }
  boost::system::error_code io_error() const { return io_; }

 private:
  Kind kind_ = Kind::Io;
  std::string text_;
  MessageType expected_ = MessageType::Hello, got_ = MessageType::Hello;
  ErrorPayload payload_;
  std::size_t length_ = 0;
  boost::system::error_code io_;
};

template <class T>
using ProtocolResult = boost::system::result<T, ProtocolError>;

}  // namespace vhb::protocol

template <>
struct fmt::formatter<vhb::protocol::ProtocolError> : fmt::formatter<std::string_view> {
  auto format(const vhb::protocol::ProtocolError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
