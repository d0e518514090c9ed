#pragma once
// The mux preface on a USB pipe: the TCP transport's exchange, with a wrong
// preface reported as an I/O error ("bad mux preface") as adb's pipes report
// every other failure of the exchange.
#include "rt/byte_stream.hpp"
#include "transport/transport_error.hpp"

namespace vhb::transport_usb {

rt::Task<transport::TransportResult<void>> exchange_mux_preface(rt::AsyncReader& reader, rt::AsyncWriter& writer);

}  // namespace vhb::transport_usb
