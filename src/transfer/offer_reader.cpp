/*
 * Reads a transfer stream's first message in steps: its length, which is put to the budget, then
 * its envelope, then, for a FileOffer, the manifest on a worker. Each failing step returns at once
 * with a kind that tells the caller what went wrong. The hold stays in the coroutine until it
 * moves into the result, so a failure in between gives the bytes back.
 */
#include "transfer/offer_reader.hpp"

#include <memory>
#include <utility>

#include "transfer/transfer_error.hpp"

namespace vhb::transfer {

namespace {

using Failure = FirstMessageError;
using FirstResult = boost::system::result<FirstTransferMessage, FirstMessageError>;

Failure failure(FirstMessageError::Kind kind,
                session::SessionError error = session::SessionError::closed("stream ended")) {
  return Failure{kind, std::move(error)};
}

}  // namespace

// An over_budget failure still carries the default "stream ended" error, so the kind has to be
// looked at before the error.
std::string display(const FirstMessageError& error) {
  if (error.kind == FirstMessageError::Kind::over_budget) return TransferError::rejected(kOfferBudgetRefusal).display();
  return TransferError::session(error.error).display();
}

rt::Task<FirstResult> read_first_transfer_message(session::SessionStreamReader& reader, OfferBudget* budget,
                                                  identity::DeviceId peer, rt::WorkerPool workers) {
  auto beginning = reader.begin_message();
  auto length = co_await std::move(beginning);
  if (!length) co_return failure(Failure::Kind::session, length.error());
  // A length that was read but is empty means the stream ended cleanly before a message, which is
  // not a session error.
  if (!*length) co_return failure(Failure::Kind::ended);
  // Counted before the rest is read: past the budget nothing of it is held.
  std::optional<OfferBudget::Hold> hold;
  // Without a budget nothing is counted and the result has no hold. With the default limits, a
  // peer holding 10 MiB is refused an offer of 7 MiB, as 17 passes 16.
  if (budget != nullptr) {
    auto taken = budget->try_take(peer, **length);
    if (!taken) {
      // The refused message must be read past, or the stream would not be in step for the caller's
      // refusal.
      auto skipping = reader.skip_message();
      auto skipped = co_await std::move(skipping);
      if (!skipped) co_return failure(Failure::Kind::session, skipped.error());
      co_return failure(Failure::Kind::over_budget);
    }
    hold.emplace(std::move(*taken));
  }
  auto receiving = reader.recv_envelope_deferred();
  auto received = co_await std::move(receiving);
  if (!received) co_return failure(Failure::Kind::session, received.error());
  if (!*received) co_return failure(Failure::Kind::ended);
  session::DeferredEnvelope& deferred = **received;

  FirstTransferMessage out;
  out.type = deferred.envelope.ty;
  if (out.type != protocol::MessageType::FileOffer) {
    // Another first message (an extra lane's) is small: opened here.
    if (!deferred.rest.empty()) {
      if (auto opened = deferred.rest.open(); !opened) co_return failure(Failure::Kind::session, opened.error());
    }
    const auto& p = deferred.envelope.p;
    out.payload = !p.owned.empty() ? std::move(deferred.envelope.p.owned)
                                   : std::vector<std::uint8_t>(p.view.begin(), p.view.end());
    co_return out;
  }

  // The offer's buffer goes to a worker, its later records still sealed:
  // opening them and decoding the manifest is the bulk of the work.
  auto buffer = std::make_shared<const session::MessageBuffer>(reader.take_message());
  // The job never names `buffer`, but capturing it keeps alive the bytes that `view` points into.
  auto decoding = rt::run_blocking(
      workers,
      [buffer, rest = std::move(deferred.rest), view = deferred.envelope.p.view,
       owned = std::move(deferred.envelope.p.owned)]() mutable -> boost::system::result<TransferManifest, Failure> {
        // The payload may reach into the sealed records, so they are opened before anything is
        // decoded.
        if (!rest.empty()) {
          if (auto opened = rest.open(); !opened) return failure(Failure::Kind::session, opened.error());
        }
        auto manifest = read_transfer_manifest(owned.empty() ? view : std::span<const std::uint8_t>(owned));
        if (!manifest) return failure(Failure::Kind::decode, session::SessionError::from_protocol(manifest.error()));
        return std::move(*manifest);
      });
  auto decoded = co_await std::move(decoding);
  // The outer result fails when the worker gave no answer; the inner one carries the job's own
  // failure.
  if (!decoded) co_return failure(Failure::Kind::session, session::SessionError::protocol("the node is stopping"));
  if (!*decoded) co_return decoded->error();
  out.manifest = SharedManifest(std::make_shared<const TransferManifest>(std::move(**decoded)));
  if (hold) out.hold.emplace(std::move(*hold));
  co_return out;
}

}  // namespace vhb::transfer
