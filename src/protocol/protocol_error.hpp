#pragma once
// The error of every wire-protocol routine.
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

#include "error/shape.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"

namespace vhb::protocol {

class ProtocolError : public error::Shape<ProtocolError> {
 public:
  enum class Kind : std::uint8_t { Encode, Decode, Expected, Peer, FrameTooLarge, Io };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Io, "io: {}"},
      {Kind::Encode, "encode: {}"},
      {Kind::Decode, "decode: {}"},
      {Kind::Expected, "expected {}, got {}"},  // message kind names
      {Kind::Peer, "peer error {}"},            // the payload's diagnostic form
      {Kind::FrameTooLarge, "frame too large: {} bytes"},
  };

  static ProtocolError encode(std::string text);
  static ProtocolError decode(std::string text);
  static ProtocolError expected(MessageType expected, MessageType got);
  static ProtocolError peer(ErrorPayload payload);
  static ProtocolError frame_too_large(std::size_t length);
  // An I/O error; `text` replaces the system's own message where the protocol fixes one.
  static ProtocolError io(boost::system::error_code ec, std::string text = {});

  // The text of Encode, Decode and Io.
  const std::string& text() const { return text_; }
  const ErrorPayload& payload() const { return payload_; }
  std::size_t length() const { return length_; }
  boost::system::error_code io_error() const { return io_; }

 private:
  std::string text_;
  ErrorPayload payload_;
  std::size_t length_ = 0;
  boost::system::error_code io_;
};

template <class T>
using ProtocolResult = boost::system::result<T, ProtocolError>;

}  // namespace vhb::protocol
