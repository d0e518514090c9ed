#pragma once
// The reading end of a transfer's progress channel: every report handed on
// to whoever shows it (the node's events on the sending side, the feature
// service's on the receiving side).
#include <functional>

#include "rt/mpsc.hpp"
#include "rt/task.hpp"
#include "transfer/transfer_progress.hpp"

namespace vhb::transfer {

// Hands every report of `progress` to `publish`, in queue order, none dropped
// or merged; ends once the queue is closed (every sender gone) and empty,
// releasing `publish` and what it holds then.
rt::Task<void> relay_progress(rt::Receiver<TransferProgress> progress, std::function<void(TransferProgress)> publish);

}  // namespace vhb::transfer
