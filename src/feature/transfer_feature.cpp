/*
 * Serves inbound transfer streams by their first message: an offer is received as a whole
 * transfer, and a lane is handed to the transfer it names. An offer passes an optional gate, the
 * user's consent first and then the approver, before its files are received. Progress travels over
 * a channel to a relay task that turns reports into events, and the final event waits until that
 * relay has drained. Splitting a stream into halves uses it up, so whatever is needed from the
 * stream is read before that. File pushes take the same receiving path through a FileReceiver,
 * without consent prompt or progress channel.
 */
#include "feature/transfer_feature.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "feature/feature_context.hpp"
#include "feature/platform_services.hpp"
#include "protocol/message_type.hpp"
#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"
#include "transfer/lane_registry.hpp"
#include "transfer/progress_relay.hpp"
#include "transfer/receive_files.hpp"
#include "transfer/transfer_messages.hpp"
#include "transfer/transfer_results.hpp"

namespace vhb::feature {

namespace {

using protocol::MessageType;

// The transfer approver (slot 4, wrapped in the organisation's checks) as the receiver asks it.
transfer::OfferCheck gate_of(std::shared_ptr<TransferApprover> approver, identity::DeviceInfo peer) {
  // A null gate means that there is nobody to ask; ask_then_check tests for it before calling.
  if (!approver) return nullptr;
  return [approver = std::move(approver), peer = std::move(peer)](transfer::SharedManifest manifest) {
    return approver->approve(peer, std::move(manifest));
  };
}

// Everything is taken by value because the coroutine outlives the call that made it; its own
// `prompt` keeps the prompt object alive while the user is being asked.
rt::Task<ServiceResult> ask_then_check(std::shared_ptr<ConsentPrompt> prompt, identity::DeviceInfo peer,
                                       rt::CancellationToken cancel, transfer::OfferCheck gate,
                                       transfer::SharedManifest manifest) {
  auto asking = ask_within(*prompt, std::move(peer), protocol::Capability::FileTransfer, kGrantConsentLimit,
                           std::move(cancel), offer_detail(*manifest));
  // A refusal, or no yes within the limit, ends here with the declined text, and the approver is
  // never asked.
  if (!co_await std::move(asking)) co_return ServiceResult(boost::system::in_place_error, kDeclinedByUserText);
  // Without an approver the user's yes is enough.
  if (!gate) co_return ServiceResult();
  auto checking = gate(std::move(manifest));
  co_return co_await std::move(checking);
}

// Under grant ask the user is asked about the offer before the approver;
// the transfer's further lanes join it without a question of their own.
transfer::OfferCheck asking_first(const FeatureCall& call, transfer::OfferCheck gate) {
  // The pieces are copied out of the call, so the returned check holds no reference to `call`. Its
  // body copies them again for each coroutine and leaves its own captures whole.
  return [prompt = call.ctx->services.consent_prompt, peer = call.peer, cancel = call.ctx->cancel,
          gate = std::move(gate)](transfer::SharedManifest manifest) {
    return ask_then_check(prompt, peer, cancel, gate, std::move(manifest));
  };
}

// `hold` is what the offer counts against the offer budget while it runs.
rt::Task<void> receive_offer(FeatureCall& call, transfer::SharedManifest manifest,
                             std::optional<transfer::OfferBudget::Hold> hold) {
  const FeatureContext& ctx = *call.ctx;
  // The id is copied now because the manifest moves into the request below, and a failure event
  // still has to name the transfer.
  const std::string transfer_id = manifest->transfer_id;
  transfer::OfferCheck gate = gate_of(ctx.services.transfer_approver, call.peer);
  // The stream is asked before it is split into halves further down.
  if (call.stream.ask_first()) gate = asking_first(call, std::move(gate));
  auto [progress_tx, progress_rx] = rt::unbounded_channel<transfer::TransferProgress>();
  auto ex = co_await boost::asio::this_coro::executor;
  // Shared with the relay, which writes each report's bytes_done into it. It stays empty until the
  // first report, so a transfer refused at the gate fails with no byte count.
  auto last_done = std::make_shared<std::optional<std::uint64_t>>();
  // The relay starts before the receiving does, so that reports go out while files still arrive.
  auto relay = rt::spawn(ex, relay_incoming_progress(call.ctx, std::move(progress_rx), last_done));
  auto [reader, writer] = std::move(call.stream).into_halves();
  // The only progress sender moves into the request. One kept here would hold the channel open,
  // and the join of the relay below would never return.
  transfer::ReceiveRequest req{std::move(reader),
                               std::move(writer),
                               std::move(manifest),
                               call.from,
                               ctx.own_id,
                               transfer::ReceiveFolders{ctx.folders.download_dir, ctx.folders.partial_dir},
                               std::move(gate),
                               ctx.cancel.child(),
                               std::move(progress_tx),
                               true,
                               ctx.workers,
                               std::nullopt};
  auto receiving = transfer::receive_files(std::move(req));
  auto received = co_await std::move(receiving);
  // The offer stops counting against the budget as soon as receiving has ended, without waiting
  // for the last progress events.
  hold.reset();
  // Every progress record goes out before the outcome.
  co_await relay.join();
  if (received) {
    ctx.emit(TransferDone{call.from, std::move(*received), true});
  } else {
    // `last_done` is read only after the relay was joined, so it holds the final report and nobody
    // writes to it any more.
    ctx.emit(TransferFailed{call.from, received.error().display(), true, transfer_id, *last_done});
  }
}

// Hands the stream over to a transfer that is already running. A payload that does not decode is
// dropped with neither reply nor event.
rt::Task<void> receive_lane(FeatureCall& call, std::vector<std::uint8_t> payload) {
  auto lane = codec::from_cbor<transfer::FileLane>(payload);
  if (!lane) co_return;
  auto [reader, writer] = std::move(call.stream).into_halves();
  // The lane takes both halves with it. When no transfer claims it, it comes back, and its writer
  // is what the refusal is sent through.
  auto back = transfer::deliver_extra_lane(call.from, lane->transfer_id,
                                           transfer::ExtraLane{std::move(reader), std::move(writer), lane->lane});
  if (!back) co_return;  // it joined its transfer
  co_await transfer::send_error_reply(back->writer, protocol::ErrorCode::BadRequest, "no such transfer");
  call.ctx->emit(TransferFailed{call.from, transfer::TransferError::protocol("lane for unknown transfer").display(),
                                true, lane->transfer_id});
}

// Holds nothing but the worker pool, which is copied into each request; all else about a push
// arrives as arguments, so calls share no other state.
class TransferFileReceiver final : public FileReceiver {
 public:
  explicit TransferFileReceiver(rt::WorkerPool workers) : workers_(std::move(workers)) {}

  rt::Task<ReceivedFiles> receive_files(session::SessionStream& stream, transfer::SharedManifest manifest,
                                        identity::DeviceInfo peer, std::filesystem::path destination,
                                        std::filesystem::path partial, identity::DeviceId own_id,
                                        std::shared_ptr<TransferApprover> approver,
                                        rt::CancellationToken cancel) override {
    auto [reader, writer] = std::move(stream).into_halves();
    // Copied before `peer` moves into the gate, since the request needs both.
    const identity::DeviceId from = peer.device_id;
    transfer::ReceiveRequest req{std::move(reader),
                                 std::move(writer),
                                 std::move(manifest),
                                 from,
                                 own_id,
                                 transfer::ReceiveFolders{std::move(destination), std::move(partial)},
                                 gate_of(std::move(approver), std::move(peer)),
                                 std::move(cancel),
                                 std::nullopt,
                                 false,
                                 workers_,
                                 std::nullopt};
    auto receiving = transfer::receive_files(std::move(req));
    auto received = co_await std::move(receiving);
    if (!received) co_return received.error();
    co_return received->saved_paths.paths();
  }

 private:
  rt::WorkerPool workers_;
};

}  // namespace

// The first component of the first path names the offer: a lone report.pdf gives its own name,
// while Project/sub/notes.txt gives Project. With two more files and 3145758 bytes the result is
// "Project +2 · 3.0 MB".
std::string offer_detail(const transfer::TransferManifest& manifest) {
  std::string detail;
  if (!manifest.files.empty() && !manifest.files.front().path.empty()) detail = manifest.files.front().path.front();
  if (manifest.files.size() > 1) detail += fmt::format(" +{}", manifest.files.size() - 1);
  // The separator is added only after some text, so an empty offer reads just "0 B".
  if (!detail.empty()) detail += " \xC2\xB7 ";
  return detail + codec::format_size(manifest.total_size);
}

rt::Task<void> relay_incoming_progress(std::shared_ptr<const FeatureContext> ctx,
                                       rt::Receiver<transfer::TransferProgress> progress,
                                       std::shared_ptr<std::optional<std::uint64_t>> last_done) {
  auto relaying = transfer::relay_progress(std::move(progress), [ctx = std::move(ctx), last_done](auto report) {
    // The count is taken before the report is moved into the event.
    if (last_done) *last_done = report.bytes_done;
    ctx->emit(std::move(report));
  });
  co_await std::move(relaying);
}

// The first message decides the path. Reading leaves the stream whole, so that the chosen branch
// can still split it into halves.
rt::Task<void> serve_file_transfer(FeatureCall& call) {
  auto reading = read_transfer_offer(call);
  auto first = co_await std::move(reading);
  if (!first) {
    using Kind = transfer::FirstMessageError::Kind;
    const auto kind = first.error().kind;
    // These two kinds become a failure event; it carries no transfer id, because no manifest came
    // back with the error.
    if (kind == Kind::decode || kind == Kind::over_budget) {
      call.ctx->emit(TransferFailed{call.from, transfer::display(first.error()), true, std::nullopt});
    }
    co_return;  // "stream ended", or the session's failure: nothing to say
  }
  if (first->type == MessageType::FileOffer) {
    // The budget hold goes along with the manifest, so the offer stays counted while its files are
    // received.
    co_await receive_offer(call, std::move(*first->manifest), std::move(first->hold));
  } else if (first->type == MessageType::FileLane) {
    co_await receive_lane(call, std::move(first->payload));
  }
  // Any other first message ends the stream ("expected FILE_OFFER, got ...").
}

rt::Task<boost::system::result<transfer::FirstTransferMessage, transfer::FirstMessageError>> read_transfer_offer(
    FeatureCall& call) {
  const FeatureContext& ctx = *call.ctx;
  auto reading =
      transfer::read_first_transfer_message(call.stream.reader(), ctx.offer_budget.get(), call.from, ctx.workers);
  auto first = co_await std::move(reading);
  // Only a refusal for the budget is answered here; other errors go back to the caller with
  // nothing sent.
  if (!first && first.error().kind == transfer::FirstMessageError::Kind::over_budget) {
    // Read through and dropped: the sender is told why, then reads our end.
    co_await transfer::send_error_reply(call.stream.writer(), protocol::ErrorCode::TooLarge,
                                        std::string(transfer::kOfferBudgetRefusal));
    auto finishing = call.stream.finish();
    (void)co_await std::move(finishing);
  }
  co_return first;
}

std::shared_ptr<FileReceiver> make_transfer_file_receiver(rt::WorkerPool workers) {
  return std::make_shared<TransferFileReceiver>(std::move(workers));
}

}  // namespace vhb::feature
