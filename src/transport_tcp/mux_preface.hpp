#pragma once
// The 8 bytes that both ends of a multiplexed pipe (TCP, USB) send first, and
// check that the other end sent too, before any multiplexer frame.
#include <array>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>

#include "rt/byte_stream.hpp"
#include "transport/transport_error.hpp"

namespace vhb::transport_tcp {

inline constexpr std::array<std::uint8_t, 8> kMuxPreface = {'V', 'H', 'B', 'M', 'U', 'X', '1', '\n'};

// Deadline for the whole exchange, on both sides.
inline constexpr std::chrono::seconds PREFACE_TIMEOUT{15};

// The I/O failures of the exchange that the operating system does not name.
// bad_preface: how a transport that reports the mismatch as an I/O error names it.
enum class PrefaceIoError : int { early_eof = 1, write_zero = 2, bad_preface = 3 };
boost::system::error_code make_error_code(PrefaceIoError e);

// Writes the preface, then reads exactly 8 bytes (never more: what follows is
// the multiplexer's) and compares them. I/O failures are TransportError::Io
// ("early eof" when the peer ends first); other bytes are the protocol
// violation "bad mux preface". Neither side waits for the other to send.
rt::Task<transport::TransportResult<void>> exchange_preface(rt::AsyncReader& reader, rt::AsyncWriter& writer);

}  // namespace vhb::transport_tcp

template <>
struct boost::system::is_error_code_enum<vhb::transport_tcp::PrefaceIoError> : std::true_type {};
