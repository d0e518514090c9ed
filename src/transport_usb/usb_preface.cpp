/*
 * Passes the TCP transport's preface exchange through unchanged except for one case: an error of
 * kind Protocol is replaced by an I/O error that carries bad_preface.
 */
#include "transport_usb/usb_preface.hpp"

#include "transport_tcp/mux_preface.hpp"

namespace vhb::transport_usb {

rt::Task<transport::TransportResult<void>> exchange_mux_preface(rt::AsyncReader& reader, rt::AsyncWriter& writer) {
  auto exchanging = transport_tcp::exchange_preface(reader, writer);
  auto exchanged = co_await std::move(exchanging);
  if (!exchanged && exchanged.error().kind() == transport::TransportError::Kind::Protocol) {
    co_return transport::TransportError::io(transport_tcp::PrefaceIoError::bad_preface);
  }
  co_return exchanged;
}

}  // namespace vhb::transport_usb
