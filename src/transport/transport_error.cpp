#include "transport/transport_error.hpp"

namespace vhb::transport {

TransportError TransportError::not_implemented(TransportKind kind) {
  TransportError e;
  e.kind_ = Kind::NotImplemented;
  e.transport_kind_ = kind;
  return e;
}

TransportError TransportError::unsupported(std::string endpoint_text) {
  TransportError e;
  e.kind_ = Kind::Unsupported;
  e.text_ = std::move(endpoint_text);
  return e;
}

TransportError TransportError::cancelled() {
  TransportError e;
  e.kind_ = Kind::Cancelled;
  return e;
}

TransportError TransportError::timed_out(std::chrono::nanoseconds limit) {
  TransportError e;
  e.kind_ = Kind::TimedOut;
  e.limit_ = limit;
  return e;
}

#define VHB_TEXT_ERROR(fn, k)                       \
  TransportError TransportError::fn(std::string t) { \
    TransportError e;                               \
    e.kind_ = Kind::k;                              \
    e.text_ = std::move(t);                         \
    return e;                                       \
  }
VHB_TEXT_ERROR(closed, Closed)
VHB_TEXT_ERROR(refused, Refused)
VHB_TEXT_ERROR(protocol, Protocol)
VHB_TEXT_ERROR(other, Other)
#undef VHB_TEXT_ERROR

TransportError TransportError::io(boost::system::error_code ec) {
  TransportError e;
  e.kind_ = Kind::Io;
  e.io_ = ec;
  e.text_ = ec.message();
  return e;
}

std::string compact_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d >= seconds(1)) {
    const auto ms = duration_cast<milliseconds>(d).count();
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    std::string s = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
    while (s.back() == '0') s.pop_back();
    return s + "s";
  }
  return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
}

std::string TransportError::display() const {
  switch (kind_) {
    case Kind::NotImplemented: return fmt::format("transport {} is not implemented in this build", display_name(transport_kind_));
    case Kind::Unsupported: return fmt::format("endpoint {} cannot be handled by this transport", text_);
    case Kind::Cancelled: return "operation cancelled";
    case Kind::TimedOut: return "operation timed out after " + compact_duration(limit_);
    case Kind::Closed: return "connection closed: " + text_;
    case Kind::Refused: return "peer refused: " + text_;
    case Kind::Protocol: return "protocol violation: " + text_;
    case Kind::Io: return "io: " + text_;
    case Kind::Other: return text_;
  }
  return text_;
}

}  // namespace vhb::transport
