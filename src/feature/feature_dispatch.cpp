#include "feature/feature_dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include <string>
#include <utility>

#include "codec/codec.hpp"
#include "feature/camera_feature.hpp"
#include "feature/feature_context.hpp"
#include "feature/feature_replies.hpp"
#include "feature/file_browser_service.hpp"
#include "feature/find_lock_streams.hpp"
#include "feature/handover_streams.hpp"
#include "feature/notification_feature.hpp"
#include "feature/push_streams.hpp"
#include "feature/remote_input_service.hpp"
#include "feature/transfer_feature.hpp"
#include "identity/device_id.hpp"
#include "log/log.hpp"
#include "protocol/error_payload.hpp"
#include "rt/heap_trim.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"
#include "session/session_error.hpp"

namespace vhb::feature {

namespace {

FeatureHandlers make_built_handlers() {
  FeatureHandlers handlers;
  handlers.fill(answer_not_supported);
  handlers[static_cast<std::size_t>(protocol::Capability::FindDevice)] = serve_find_device;
  handlers[static_cast<std::size_t>(protocol::Capability::LockScreen)] = serve_lock_screen;
  handlers[static_cast<std::size_t>(protocol::Capability::Notification)] = serve_notification_stream;
  handlers[static_cast<std::size_t>(protocol::Capability::Clipboard)] = serve_clipboard;
  handlers[static_cast<std::size_t>(protocol::Capability::Url)] = serve_url;
  handlers[static_cast<std::size_t>(protocol::Capability::Continue)] = serve_continue;
  handlers[static_cast<std::size_t>(protocol::Capability::MyDrop)] = serve_drop;
  handlers[static_cast<std::size_t>(protocol::Capability::Print)] = serve_print;
  handlers[static_cast<std::size_t>(protocol::Capability::CertMove)] = serve_cert_move;
  handlers[static_cast<std::size_t>(protocol::Capability::PhotoBackup)] = serve_photo_backup;
  handlers[static_cast<std::size_t>(protocol::Capability::FolderSync)] = serve_folder_sync;
  handlers[static_cast<std::size_t>(protocol::Capability::Search)] = serve_search;
  handlers[static_cast<std::size_t>(protocol::Capability::Snippets)] = serve_snippets;
  handlers[static_cast<std::size_t>(protocol::Capability::FileBrowser)] = serve_file_browser;
  handlers[static_cast<std::size_t>(protocol::Capability::RemoteInput)] = serve_remote_input;
  handlers[static_cast<std::size_t>(protocol::Capability::Camera)] = serve_camera;
  handlers[static_cast<std::size_t>(protocol::Capability::FileTransfer)] = serve_file_transfer;
  return handlers;
}

// Grant ask with nobody there to answer: the refusal the session gives for
// that grant, logged as it logs its own, so that the peer learns at once
// that a person must confirm instead of waiting out a prompt nobody sees.
rt::Task<void> refuse_unconfirmable(FeatureCall& call) {
  const std::string denied =
      session::SessionError::refused(session::RefusalReason::NeedsConfirmation, call.kind).display();
  VHB_LOG_INFO("vhb_session", "stream refused", log::field("peer", identity::encode_device_id(call.from)),
               log::field("denied", denied));
  co_await session::reply_error(call.stream, protocol::ErrorCode::Unauthorized, denied);
  (void)co_await call.stream.close();
}

}  // namespace

const FeatureHandlers& built_feature_handlers() {
  static const FeatureHandlers handlers = make_built_handlers();
  return handlers;
}

bool asks_user_itself(protocol::Capability kind) {
  using protocol::Capability;
  return kind == Capability::RemoteInput || kind == Capability::Camera || kind == Capability::CertMove ||
         kind == Capability::FileTransfer;
}

rt::Task<void> serve_feature_stream(std::shared_ptr<const FeatureContext> ctx, session::Session session,
                                    session::SessionStream stream) {
  co_await serve_feature_stream(std::move(ctx), std::move(session), std::move(stream), built_feature_handlers());
}

rt::Task<void> serve_feature_stream(std::shared_ptr<const FeatureContext> ctx, session::Session session,
                                    session::SessionStream stream, const FeatureHandlers& handlers) {
  FeatureCall call{std::move(ctx), std::move(stream), session.peer(), {}, protocol::Capability::FileTransfer};
  call.from = call.peer.device_id;
  // What the streams held (a large request, replies a peer never read) goes
  // back to the system once they are over, not only after transfers.
  const rt::HeapChurn churn(co_await boost::asio::this_coro::executor, call.ctx->workers);
  const auto kind = call.stream.capability();
  if (!kind) {
    // A kind this device does not know: no reply, the stream is dropped.
    call.ctx->emit(FeatureRefused{call.from, std::string(kUnknownFeatureText), std::string(kUnknownFeatureReason)});
    co_return;
  }
  call.kind = *kind;
  if (policy::is_disabled(call.ctx->policy, call.kind)) {
    // The request stays unread. Sending fails once the peer has gone; the
    // refusal is published all the same.
    co_await session::reply_error(call.stream, protocol::ErrorCode::Rejected, kPolicyBlockedReply);
    call.ctx->emit(
        FeatureRefused{call.from, std::string(codec::wire_name(call.kind)), std::string(kPolicyBlockedReason)});
    co_return;
  }
  if (call.stream.ask_first() && !call.ctx->services.consent_prompt->can_ask()) {
    co_await refuse_unconfirmable(call);
    co_return;
  }
  if (call.stream.ask_first() && !asks_user_itself(call.kind)) {
    auto asking =
        ask_within(*call.ctx->services.consent_prompt, call.peer, call.kind, kGrantConsentLimit, call.ctx->cancel);
    if (!co_await std::move(asking)) {
      // The request stays unread, as under a refusing policy.
      co_await session::reply_error(call.stream, protocol::ErrorCode::Rejected, kDeclinedByUserText);
      (void)co_await call.stream.close();
      call.ctx->emit(FeatureRefused{call.from, std::string(codec::wire_name(call.kind)),
                                    session::ExtendedError::declined().display()});
      co_return;
    }
  }
  const auto& handler = handlers[static_cast<std::size_t>(call.kind)];
  co_await handler(call);
}

}  // namespace vhb::feature
