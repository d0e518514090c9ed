/*
 * Builds each kind of transport error through a named factory, filling in the message and the
 * typed detail where the kind has one, and formats durations for the timeout text.
 */
#include "transport/transport_error.hpp"

namespace vhb::transport {

TransportError TransportError::cancelled() { return make<Kind::Cancelled>(); }
TransportError TransportError::unsupported(std::string text) { return carrying<Kind::Unsupported>(std::move(text)); }
TransportError TransportError::closed(std::string text) { return carrying<Kind::Closed>(std::move(text)); }
TransportError TransportError::refused(std::string text) { return carrying<Kind::Refused>(std::move(text)); }
TransportError TransportError::protocol(std::string text) { return carrying<Kind::Protocol>(std::move(text)); }
TransportError TransportError::other(std::string text) { return carrying<Kind::Other>(std::move(text)); }

TransportError TransportError::not_implemented(TransportKind kind) {
  return make<Kind::NotImplemented>(display_name(kind));
}

TransportError TransportError::timed_out(std::chrono::nanoseconds limit) {
  // The limit goes in twice: as readable text for the message, and unrounded for limit().
  return make<Kind::TimedOut>(compact_duration(limit)).with(&TransportError::limit_, limit);
}

TransportError TransportError::io(boost::system::error_code ec) {
  return carrying<Kind::Io>(ec.message()).with(&TransportError::io_, ec);
}

std::string compact_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d >= seconds(1)) {
    const auto ms = duration_cast<milliseconds>(d).count();
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    // 1.5 s is 1500 ms, so this gives "1.500" and the loop leaves "1.5". The remainder is not 0
    // here, so the loop stops before it reaches the point.
    std::string s = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
    while (s.back() == '0') s.pop_back();
    return s + "s";
  }
  // Cut down, not rounded: 999.9 ms prints as 999ms, and half a millisecond as 0ms.
  return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
}

}  // namespace vhb::transport
