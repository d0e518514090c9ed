#pragma once
// The progress of one transfer on either side. Everything that moves the
// transfer's data updates one tracker, under the mutex its owner keeps
// beside it, and reports through it; records go out at most every 100 ms
// unless forced, on an unbounded channel, so reporting never waits.
#include <cstdint>
#include <optional>
#include <string>

#include "identity/device_id.hpp"
#include "rt/clock.hpp"
#include "rt/mpsc.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_progress.hpp"

namespace vhb::transfer {

using ProgressSink = rt::Sender<TransferProgress>;

class ProgressTracker {
 public:
  // Nothing is reported until the first report().
  ProgressTracker(std::optional<ProgressSink> sink, const TransferManifest& manifest, bool incoming,
                  const identity::DeviceId& peer);

  // Publishes one record: always when forced, else when 100 ms have passed
  // since the last one (the first one always goes out). The rate counts only
  // the bytes this run moved, not those resumed. A closed channel drops the
  // record; without a sink nothing happens.
  void report(bool force);

  std::string current_file;
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t resumed_from = 0;

  const TransferProgress& last() const { return record_; }

 private:
  std::optional<ProgressSink> sink_;
  TransferProgress record_;
  rt::Instant started_;
  rt::Instant last_report_;
};

}  // namespace vhb::transfer
