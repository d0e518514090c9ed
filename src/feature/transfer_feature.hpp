#pragma once
// Inbound file_transfer streams: an offer becomes a received transfer, an
// extra lane joins the transfer it names. Ra Ruda file pushes reach the same
// receiver through the FileReceiver made here.
#include <memory>
#include <optional>
#include <string>

#include "feature/feature_call.hpp"
#include "feature/file_receiver.hpp"
#include "rt/mpsc.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/offer_reader.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_progress.hpp"

namespace vhb::feature {

rt::Task<void> serve_file_transfer(FeatureCall& call);

// The first message of a stream that carries a transfer (a file_transfer
// stream, a Ra Ruda file push), its offer decoded on the workers and counted
// against the context's offer budget; an offer past the budget is refused
// here, the sender told why, before the error comes back.
rt::Task<boost::system::result<transfer::FirstTransferMessage, transfer::FirstMessageError>> read_transfer_offer(
    FeatureCall& call);

// Publishes every progress report of an incoming transfer as the features'
// event, in queue order, until every sending half is gone; holds `ctx` until
// then. `last_done`, when given, keeps the latest report's bytes_done.
rt::Task<void> relay_incoming_progress(std::shared_ptr<const FeatureContext> ctx,
                                       rt::Receiver<transfer::TransferProgress> progress,
                                       std::shared_ptr<std::optional<std::uint64_t>> last_done = nullptr);

// What the consent prompt says of an offer, in no language of its own: the
// first item the sender chose, "+" and the number of its other files when
// there are any, and the total size ("Project +6 · 1.2 MB").
std::string offer_detail(const transfer::TransferManifest& manifest);

// The receiver of Ra Ruda file pushes: a single lane, no progress events.
std::shared_ptr<FileReceiver> make_transfer_file_receiver(rt::WorkerPool workers);

}  // namespace vhb::feature
