/*
 * Takes in a certificate set in two steps that share one stream. read_offer receives and checks
 * the offer, then returns a label with the whole offer encoded again; install decodes that
 * payload, writes the set and answers the sender. Nothing is kept in the object between the steps,
 * so the payload must be handed back unchanged. Refusals found after the offer has been decoded
 * are sent to the peer before the error is returned here.
 */
#include "feature/cert_move_service.hpp"

#include "feature/platform_services.hpp"
#include "plus/cert_sets.hpp"
#include "session/error_reply.hpp"
#include "session/payloads.hpp"
#include "session/peer_text.hpp"

namespace vhb::feature {

namespace {

using protocol::ErrorCode;
using protocol::MessageType;
using session::ExtendedError;

constexpr std::string_view kNoStoreReply = "this device cannot store certificates";

// No locator, no folder and an empty folder path all count as having no store, so callers test a
// single optional.
std::optional<std::filesystem::path> install_root(const std::shared_ptr<CertificateLocator>& store) {
  if (!store) return std::nullopt;
  auto folder = store->npki_folder();
  if (folder && folder->empty()) return std::nullopt;
  return folder;
}

// The holder as the certificate names it, cleaned: it is the sender's text.
plus::CertIdentity holder_of(const plus::CertOffer& offer) {
  // The folder's name is the fallback: it stays when the offer has no signCert.der or that file
  // cannot be read. Otherwise the certificate's identity replaces the whole record, not_after
  // included.
  plus::CertIdentity holder{.name = plus::name_from_folder(offer.folder)};
  for (const auto& file : offer.files) {
    if (file.name != "signCert.der") continue;
    if (auto identity = plus::read_cert_identity(file.data)) holder = std::move(*identity);
    break;
  }
  holder.name = session::clean_peer_text(holder.name);
  return holder;
}

}  // namespace

// The stream is only borrowed, and success sends nothing on it: the sender goes on waiting for the
// answer that install gives.
rt::Task<session::ExtendedResult<CertOffer>> CertificateSetMove::read_offer(session::SessionStream& stream,
                                                                            identity::DeviceInfo,
                                                                            std::shared_ptr<CertificateLocator> store) {
  auto receiving = stream.recv<plus::CertOffer>(MessageType::CertOffer);
  auto offer = co_await std::move(receiving);
  if (!offer) co_return ExtendedError::session(offer.error());
  if (auto checked = plus::validate_cert_offer(*offer); !checked) {
    co_await session::reply_feature_error(stream, ErrorCode::BadRequest, checked.error().display());
    co_return checked.error();
  }
  if (!install_root(store)) {
    co_await session::reply_feature_error(stream, ErrorCode::NotSupported, kNoStoreReply);
    co_return ExtendedError::not_available("no certificate store");
  }
  const auto holder = holder_of(*offer);
  // Cleaned once more because the label is also built from offer->ca, which holder_of does not
  // touch.
  const auto label = session::clean_peer_text(plus::cert_label(holder.name, offer->ca, holder.not_after));
  co_return CertOffer{label, session::encode_payload(*offer)};
}

rt::Task<session::ExtendedResult<CertInstalled>> CertificateSetMove::install(
    session::SessionStream stream, identity::DeviceInfo, CertOffer given, std::shared_ptr<CertificateLocator> store) {
  auto decoded = session::decode_payload<plus::CertOffer>(given.payload);
  if (!decoded) co_return ExtendedError::io(std::make_error_code(std::errc::invalid_argument));
  const auto& offer = *decoded;
  // Looked up again instead of carried over from read_offer, so a store that has gone in the
  // meantime ends in a refusal.
  auto root = install_root(store);
  if (!root) {
    co_await session::reply_feature_error(stream, ErrorCode::NotSupported, kNoStoreReply);
    co_return ExtendedError::not_available("no certificate store");
  }
  // Writing the set flushes every file and folder: on the worker pool, never
  // on the network thread.
  auto installing = rt::run_blocking(workers_, [root = *root, offer] { return plus::install_cert_set(root, offer); });
  auto done = co_await std::move(installing);
  if (!done) {
    // The node is stopping: nothing was written.
    const auto stopping = std::make_error_code(std::errc::operation_canceled);
    co_await session::reply_feature_error(stream, ErrorCode::Internal, stopping.message());
    co_return ExtendedError::io(stopping);
  }
  // Two results are nested: the outer one told whether the pool ran the job, this one whether the
  // install itself succeeded.
  auto& installed = *done;
  if (!installed) {
    co_await session::reply_feature_error(stream, ErrorCode::Internal, installed.error().message());
    co_return ExtendedError::io(installed.error());
  }
  CertInstalled result{.subject = holder_of(offer).name,
                       .ca = offer.ca,
                       .path = installed->path.string(),
                       .replaced = installed->replaced ? std::optional(installed->replaced->string()) : std::nullopt,
                       .already = installed->already};
  // The sender learns only the path, the replaced path and the already flag; subject and ca stay
  // in the local result.
  auto sending =
      stream.send(MessageType::CertInstalled, plus::CertInstallResult{result.path, result.replaced, result.already});
  // The install is over by now, so an error from the send or the close does not mean that the set
  // is absent from the store.
  if (auto sent = co_await std::move(sending); !sent) co_return ExtendedError::session(sent.error());
  auto closing = stream.close();
  if (auto closed = co_await std::move(closing); !closed) co_return ExtendedError::session(closed.error());
  co_return result;
}

}  // namespace vhb::feature
