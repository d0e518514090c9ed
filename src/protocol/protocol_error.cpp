#include "protocol/protocol_error.hpp"

#include "codec/text.hpp"

namespace vhb::protocol {

std::string ErrorPayload::diagnostic() const {
  return fmt::format("ErrorPayload {{ code: {}, message: {} }}", codec::diag_name(code), codec::debug_quoted(message));
}

ProtocolError ProtocolError::encode(std::string text) {
  ProtocolError e;
  e.kind_ = Kind::Encode;
  e.text_ = std::move(text);
  return e;
}

ProtocolError ProtocolError::decode(std::string text) {
  ProtocolError e;
  e.kind_ = Kind::Decode;
  e.text_ = std::move(text);
  return e;
}

ProtocolError ProtocolError::expected(MessageType expected, MessageType got) {
  ProtocolError e;
  e.kind_ = Kind::Expected;
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

ProtocolError ProtocolError::peer(ErrorPayload payload) {
  ProtocolError e;
  e.kind_ = Kind::Peer;
  e.payload_ = std::move(payload);
  return e;
}

ProtocolError ProtocolError::frame_too_large(std::size_t length) {
  ProtocolError e;
  e.kind_ = Kind::FrameTooLarge;
  e.length_ = length;
  return e;
}

ProtocolError ProtocolError::io(boost::system::error_code ec, std::string text) {
  ProtocolError e;
  e.kind_ = Kind::Io;
  e.io_ = ec;
  e.text_ = text.empty() ? ec.message() : std::move(text);
  return e;
}

std::string ProtocolError::display() const {
  switch (kind_) {
    case Kind::Encode: return "encode: " + text_;
    case Kind::Decode: return "decode: " + text_;
    case Kind::Expected:
      return fmt::format("expected {}, got {}", message_kind_name(expected_), message_kind_name(got_));
    case Kind::Peer: return "peer error " + payload_.diagnostic();
    case Kind::FrameTooLarge: return fmt::format("frame too large: {} bytes", length_);
    case Kind::Io: return "io: " + text_;
  }
  return "unknown protocol error";
}

}  // namespace vhb::protocol
