/*
 * Builds each kind of protocol error by formatting its text from the kind's template and attaching
 * the values that callers may query later.
 */
#include "protocol/protocol_error.hpp"

#include "codec/text.hpp"

namespace vhb::protocol {

std::string ErrorPayload::diagnostic() const {
  // Doubled braces print as single ones in fmt.
  return fmt::format("ErrorPayload {{ code: {}, message: {} }}", codec::diag_name(code), codec::debug_quoted(message));
}

ProtocolError ProtocolError::encode(std::string text) {
  // `make` gets the text before it is moved from: C++17 evaluates the object expression ahead of
  // the arguments of `with`.
  return make<Kind::Encode>(text).with(&ProtocolError::text_, std::move(text));
}

ProtocolError ProtocolError::decode(std::string text) {
  return make<Kind::Decode>(text).with(&ProtocolError::text_, std::move(text));
}

ProtocolError ProtocolError::expected(MessageType expected, MessageType got) {
  // Both types survive only as names in the message; no field is set.
  return make<Kind::Expected>(message_kind_name(expected), message_kind_name(got));
}

ProtocolError ProtocolError::peer(ErrorPayload payload) {
  return make<Kind::Peer>(payload.diagnostic()).with(&ProtocolError::payload_, std::move(payload));
}

ProtocolError ProtocolError::frame_too_large(std::size_t length) {
  return make<Kind::FrameTooLarge>(length).with(&ProtocolError::length_, length);
}

ProtocolError ProtocolError::io(boost::system::error_code ec, std::string text) {
  // Without a fixed text, the system's message is used.
  if (text.empty()) text = ec.message();
  return make<Kind::Io>(text).with(&ProtocolError::io_, ec).with(&ProtocolError::text_, std::move(text));
}

}  // namespace vhb::protocol
