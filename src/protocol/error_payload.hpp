/*
 * Defines what an Error message carries and how the codec describes it. The enumeration pairs each
 * code with its names, and the record lists code and then message.
 */
#pragma once
// The payload of an Error message: a code from a fixed list and a message for people.
#include <cstdint>
#include <string>

#include "codec/codec.hpp"

namespace vhb::protocol {

enum class ErrorCode : std::uint8_t {
  Unauthorized,
  NotSupported,
  Rejected,
  BadRequest,
  TooLarge,
  Cancelled,
  Internal,
  VersionMismatch,
};

// A new ErrorCode needs its variant here as well, since the enumerators and this table are kept in
// step by hand.
constexpr auto codec_enum(codec::tag<ErrorCode>) {
  using E = ErrorCode;
  return codec::enumeration<E>(
      "ErrorCode", codec::variant(E::Unauthorized, "unauthorized", "Unauthorized"),
      codec::variant(E::NotSupported, "not_supported", "NotSupported"),
      codec::variant(E::Rejected, "rejected", "Rejected"), codec::variant(E::BadRequest, "bad_request", "BadRequest"),
      codec::variant(E::TooLarge, "too_large", "TooLarge"), codec::variant(E::Cancelled, "cancelled", "Cancelled"),
      codec::variant(E::Internal, "internal", "Internal"),
      codec::variant(E::VersionMismatch, "version_mismatch", "VersionMismatch"));
}

struct ErrorPayload {
  // Starts as Internal, the same code read_error_payload falls back to for a payload it cannot
  // decode.
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  // Compares the message as well as the code, so two Rejected payloads with different texts are
  // unequal.
  bool operator==(const ErrorPayload&) const = default;

  // ErrorPayload { code: Rejected, message: "" }
  std::string diagnostic() const;
};

constexpr auto codec_record(codec::tag<ErrorPayload>) {
  return codec::record<ErrorPayload>("ErrorPayload", codec::field("code", &ErrorPayload::code),
                                     codec::field("message", &ErrorPayload::message));
}

}  // namespace vhb::protocol
