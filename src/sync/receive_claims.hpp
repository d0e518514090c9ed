#pragma once
// The destinations that receives of this process are writing now. Two
// receives into one path (a folder synced with two devices at once, two
// backup streams of one device) would share the temporary and staging names
// and interleave their bytes: the second waits until the first is done. The
// scan before a sync removes leftover temporary and staging files, but never
// those of a destination that a receive holds.
#include <filesystem>
#include <memory>
#include <string>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::sync {

class ReceiveClaim {
 public:
  ReceiveClaim() = default;
  // `key`: the destination's key in the process's claims.
  explicit ReceiveClaim(std::string key) : path_(std::make_shared<Held>(std::move(key))) {}
  bool held() const { return path_ != nullptr; }
  void release() { path_.reset(); }

 private:
  struct Held {
    explicit Held(std::string k) : key(std::move(k)) {}
    ~Held();
    std::string key;
  };
  std::shared_ptr<Held> path_;
};

// Waits until no other receive of this process holds `destination`, then
// holds it until the claim goes; an unheld claim when the token fires first.
rt::Task<ReceiveClaim> claim_destination(std::filesystem::path destination,
                                         rt::CancellationToken token = rt::never_cancelled());
// A claim now, or an unheld one when another receive holds the path.
ReceiveClaim try_claim_destination(const std::filesystem::path& destination);
bool destination_claimed(const std::filesystem::path& destination);

}  // namespace vhb::sync
