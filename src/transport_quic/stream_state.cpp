#include "transport_quic/stream_state.hpp"

#include <algorithm>
#include <cstring>

namespace vhb::transport_quic {

StreamState::StreamState(std::int64_t stream_id, std::shared_ptr<MemoryGauge> gauge,
                         std::shared_ptr<MemoryGauge> send_gauge)
    : id(stream_id), send(send_gauge ? std::move(send_gauge) : gauge), recv(gauge), gauge_(std::move(gauge)) {
  if (gauge_) gauge_->add(sizeof(StreamState));
}

StreamState::~StreamState() {
  if (gauge_) gauge_->remove(sizeof(StreamState));
}

rt::Task<void> StreamState::wait_readable(std::span<std::uint8_t> buffer) {
  // However the wait ends (woken, or the reading task aborted), the buffer is
  // returned before this frame goes.
  struct Lending {
    StreamState& s;
    ~Lending() {
      s.lent = {};
      s.reader_waiter_.reset();
    }
  } lending{*this};
  lent = buffer;
  lent_filled = 0;
  co_await rt::park(rt::never_cancelled(), [this](const std::shared_ptr<rt::Waiter>& w) { reader_waiter_ = w; });
}

std::size_t StreamState::hand_to_reader(std::span<const std::uint8_t> data) {
  if (lent.empty() || lent_filled != 0 || !reader_waiter_ || data.empty()) return 0;
  // wake() fails when the wait already ended (an aborted read): then the buffer is not ours.
  if (!reader_waiter_->wake()) return 0;
  const std::size_t n = std::min(data.size(), lent.size());
  std::memcpy(lent.data(), data.data(), n);
  lent_filled = n;
  lent = {};
  reader_waiter_.reset();
  return n;
}

void StreamState::wake_reader() {
  if (!reader_waiter_) return;
  auto w = std::move(reader_waiter_);
  w->wake();
}

}  // namespace vhb::transport_quic
