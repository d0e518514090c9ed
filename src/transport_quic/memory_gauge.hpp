#pragma once
// Bytes of memory a connection holds for its peer: ngtcp2's own allocations
// and the storage of its streams' buffers. Each gauge also counts into its
// parent (a connection's into its endpoint's), so that a listener can tell
// what all its connections hold together. Written on the network thread,
// read from anywhere.
#include <atomic>
#include <cstdint>
#include <memory>

namespace vhb::transport_quic {

class MemoryGauge {
 public:
  explicit MemoryGauge(std::shared_ptr<MemoryGauge> parent = nullptr) : parent_(std::move(parent)) {}
  MemoryGauge(const MemoryGauge&) = delete;
  MemoryGauge& operator=(const MemoryGauge&) = delete;

  void add(std::uint64_t n) {
    bytes_.fetch_add(n, std::memory_order_relaxed);
    if (parent_) parent_->add(n);
  }
  void remove(std::uint64_t n) {
    bytes_.fetch_sub(n, std::memory_order_relaxed);
    if (parent_) parent_->remove(n);
  }
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<MemoryGauge> parent_;
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace vhb::transport_quic
