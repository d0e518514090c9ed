/*
 * Turns the counters that its owner sets into progress records, limited in how often they go out.
 */
#include "transfer/progress_tracker.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vhb::transfer {

namespace {
constexpr auto kReportEvery = std::chrono::milliseconds(100);
}

// The last report is set one second back, so that the first unforced one is not held up.
ProgressTracker::ProgressTracker(std::optional<ProgressSink> sink, const TransferManifest& manifest, bool incoming,
                                 const identity::DeviceId& peer)
    : sink_(std::move(sink)), started_(rt::clock().now()), last_report_(started_ - std::chrono::seconds(1)) {
  record_.transfer_id = manifest.transfer_id;
  record_.direction = incoming ? TransferDirection::receive : TransferDirection::send;
  record_.peer = peer;
  record_.files_total = manifest.files.size();
  record_.bytes_total = manifest.total_size;
}

void ProgressTracker::report(bool force) {
  // Without a sink last() keeps its old counts too.
  if (!sink_) return;
  const rt::Instant now = rt::clock().now();
  // A clock that reads earlier than the last report counts as too soon.
  if (!force && (now < last_report_ || now - last_report_ < kReportEvery)) return;
  const double elapsed = std::max(std::chrono::duration<double>(now - started_).count(), 0.0);
  const std::uint64_t moved = bytes_done > resumed_from ? bytes_done - resumed_from : 0;
  record_.current_file = current_file;
  record_.files_done = files_done;
  record_.bytes_done = bytes_done;
  record_.resumed_from = resumed_from;
  // With 500 bytes done, 300 of them resumed, after 2 seconds the rate is 100. The floor of a
  // millisecond avoids dividing by zero.
  record_.bytes_per_sec = static_cast<double>(moved) / std::max(elapsed, 0.001);
  TransferProgress copy = record_;
  (void)sink_->offer(std::move(copy));
  // Forced reports also restart the 100 ms wait.
  last_report_ = now;
}

}  // namespace vhb::transfer
