#pragma once
// Inbound file_transfer streams: an offer becomes a received transfer, an
// extra lane joins the transfer it names. Ra Ruda file pushes reach the same
// receiver through the FileReceiver made here.
#include <memory>
#include <string>

#include "feature/feature_dispatch.hpp"
#include "feature/file_receiver.hpp"
#include "rt/mpsc.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_progress.hpp"

namespace vhb::feature {

rt::Task<void> serve_file_transfer(FeatureCall& call);

// Publishes every progress report of an incoming transfer as the features'
// event, in queue order, until every sending half is gone; holds `ctx` until then.
rt::Task<void> relay_incoming_progress(std::shared_ptr<const FeatureContext> ctx,
                                       rt::Receiver<transfer::TransferProgress> progress);

// What the consent prompt says of an offer, in no language of its own: the
// first item the sender chose, "+" and the number of its other files when
// there are any, and the total size ("Project +6 · 1.2 MB").
std::string offer_detail(const transfer::TransferManifest& manifest);

// The receiver of Ra Ruda file pushes: a single lane, no progress events.
std::shared_ptr<FileReceiver> make_transfer_file_receiver(rt::WorkerPool workers);

}  // namespace vhb::feature
