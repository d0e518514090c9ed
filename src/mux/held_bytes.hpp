#pragma once
// The bytes one multiplexed connection keeps, counted where they are
// allocated and given back where they are freed: its read and write buffers,
// every stream's entry and the data its streams received and their readers
// have not taken yet. A peer's frames can make the connection hold only what
// this account allows, so this is what its limits are checked against.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vhb::mux {

struct HeldBytes {
  std::atomic<std::int64_t> total{0};
  // Of that, what the peer's streams that wait for the session's
  // authentication hold (the dialing side's small allowance before it).
  std::atomic<std::int64_t> before_authentication{0};
};

// One allocation's share of an account, kept up to date by set() and given
// back on destruction.
class HeldCount {
 public:
  explicit HeldCount(std::shared_ptr<HeldBytes> account, std::size_t bytes = 0) : account_(std::move(account)) {
    set(bytes);
  }
  HeldCount(const HeldCount&) = delete;
  HeldCount& operator=(const HeldCount&) = delete;
  ~HeldCount() { set(0); }
  void set(std::size_t bytes) {
    account_->total.fetch_add(static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(bytes_));
    bytes_ = bytes;
  }

 private:
  std::shared_ptr<HeldBytes> account_;
  std::size_t bytes_ = 0;
};

}  // namespace vhb::mux
