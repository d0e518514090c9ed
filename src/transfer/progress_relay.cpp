#include "transfer/progress_relay.hpp"

#include <utility>

namespace vhb::transfer {

rt::Task<void> relay_progress(rt::Receiver<TransferProgress> progress, std::function<void(TransferProgress)> publish) {
  for (;;) {
    auto report = co_await progress.recv();
    if (!report) break;  // closed: every sender gone and nothing left queued
    publish(std::move(*report));
  }
}

}  // namespace vhb::transfer
