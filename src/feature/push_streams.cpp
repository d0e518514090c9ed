/*
 * Each push is a coroutine on the call's stream: it receives a typed message, checks it, hands it
 * to a sink, an opener or the store, and closes with the outcome. The stream handlers for
 * clipboard, link and continue borrow their providers by reference; the entries at the end copy
 * the shared pointers out of the context and keep them in a closure. Store writes and history
 * recording run on the worker pool and are awaited. A files push differs: a second message brings
 * the offer, and the file receiver runs the transfer. Which events follow a failed step differs
 * from push to push.
 */
#include "feature/push_streams.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/url_open.hpp"
#include "codec/text.hpp"
#include "drop/drop_push.hpp"
#include "drop/drop_store.hpp"
#include "feature/clipboard_services.hpp"
#include "feature/feature_context.hpp"
#include "feature/feature_replies.hpp"
#include "feature/file_receiver.hpp"
#include "feature/handover_services.hpp"
#include "feature/transfer_feature.hpp"
#include "rt/worker_pool.hpp"
#include "session/error_reply.hpp"

namespace vhb::feature {

namespace {

using protocol::ErrorCode;
using protocol::ErrorPayload;
using protocol::MessageType;

// Nullopt stands for success and leads to the Ack. A provider's failure is sent as Internal with
// its own text, so that text reaches the peer; content that fails a check is answered with
// BadRequest instead.
std::optional<ErrorPayload> failure_reply(const ServiceResult& result) {
  if (result) return std::nullopt;
  return ErrorPayload{ErrorCode::Internal, result.error()};
}

// A store operation on the worker pool: the store touches its index file.
template <class F>
rt::Task<drop::DropResult<drop::DropItem>> on_workers(const FeatureContext& ctx, F fn) {
  // Two results are nested here: the outer one says whether the job's result came back from the
  // pool, the inner one is the store's own. A missing outer result becomes an operation_canceled
  // I/O error, so callers handle a single DropResult.
  auto running = rt::run_blocking(ctx.workers, std::move(fn), ctx.cancel);
  auto done = co_await std::move(running);
  if (!done) co_return drop::DropError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*done);
}

// The organisation's sensitive-content scan of a Ra Ruda text or link.
std::optional<drop::DropError> blocked_by_policy(const FeatureContext& ctx, std::string_view text) {
  auto refusal = ctx.policy.read([&](const policy::Policy& p) { return p.scan_sensitive_text(text); });
  if (!refusal) return std::nullopt;
  return drop::DropError::invalid(std::move(*refusal));
}

// Whether the organisation's sensitive-text scan refuses any text of the
// content (the scan the clipboard sink's policy check makes).
bool scanned_as_sensitive(const policy::SharedPolicy& policy, const clipboard::ClipboardContent& content) {
  return policy.read([&](const policy::Policy& p) {
    // Stops at the first text that is refused; content with no texts to scan counts as not
    // sensitive.
    return std::ranges::any_of(content.scanned_texts(),
                               [&](const auto& text) { return p.scan_sensitive_text(text).has_value(); });
  });
}

// A received file the store refused goes; only one inside the store's
// folder, whatever path the receiver reported.
void remove_received_file(const drop::DropStore& store, const std::filesystem::path& path) {
  std::error_code ec;
  // Both paths are resolved before they are compared, so ".." and symbolic links cannot make an
  // outside file look like an inside one: with the folder /box/files, /box/files/../index becomes
  // /box/index and is left alone. The weak form also accepts a path whose last part no longer
  // exists.
  const auto file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return;
  const auto files = std::filesystem::canonical(store.drop_files_dir(), ec);
  // The folder itself is ruled out separately, since remove would delete it if it were empty.
  if (ec || file == files || !drop::path_is_within(file, files)) return;
  std::filesystem::remove(file, ec);
}

// A text or link item: stored, answered, announced.
rt::Task<void> serve_drop_item(FeatureCall& call, const DropPushServices& services, drop::DropPush push) {
  const FeatureContext& ctx = *call.ctx;
  // Only a placeholder: each branch below assigns `added`, either the policy's refusal or the
  // store's result.
  drop::DropResult<drop::DropItem> added = drop::DropError::not_found();
  if (auto* text = std::get_if<drop::DropPush::Text>(&push.value)) {
    if (auto blocked = blocked_by_policy(ctx, text->text)) {
      added = std::move(*blocked);
    } else {
      // The job owns all it uses: a share of the store, the sender and the moved-out text. The
      // policy check has to come first, because the text is gone from `push` after this.
      auto adding = on_workers(ctx, [store = services.store, from = call.from, item = std::move(*text)] {
        return store->add_drop_text(item.text, from, item.ttl_secs);
      });
      added = co_await std::move(adding);
    }
  } else {
    // serve_drop_stream has already routed files elsewhere, so what is not a text is taken as a
    // link; std::get would throw on any other alternative.
    auto& url = std::get<drop::DropPush::Url>(push.value);
    if (auto blocked = blocked_by_policy(ctx, url.url)) {
      added = std::move(*blocked);
    } else {
      auto adding = on_workers(ctx, [store = services.store, from = call.from, item = std::move(url)] {
        return store->add_drop_url(item.url, from, item.ttl_secs);
      });
      added = co_await std::move(adding);
    }
  }
  std::optional<ErrorPayload> error;
  // A policy refusal and a store failure look alike to the peer: both are BadRequest with the
  // error's text.
  if (!added) error = ErrorPayload{ErrorCode::BadRequest, added.error().display()};
  auto answered = co_await answer_and_close(call.stream, std::move(error));
  // A lost answer outranks the store's result: even if the item was stored, the user sees a
  // session error and no DropReceived.
  if (!answered) {
    publish_refusal(call, kMyDropFeature, drop::DropError::session(answered.error().display()).display());
  } else if (added) {
    call.ctx->emit(DropReceived{call.from, 1});
  } else {
    publish_refusal(call, kMyDropFeature, added.error().display());
  }
}

// A files item: the transfer receiver saves the files into the store's
// folder, then each is registered as an item. No Ack of our own.
rt::Task<void> serve_drop_files(FeatureCall& call, const DropPushServices& services, std::uint64_t ttl_secs) {
  const auto files_dir = services.store->drop_files_dir();
  const auto partial_dir = services.store->drop_partial_dir();
  auto reading = read_transfer_offer(call);
  auto first = co_await std::move(reading);
  if (!first) {
    const auto& e = first.error();
    // An offer over the budget is reported as a transfer error, any other failure to read the
    // first message as a session error.
    publish_refusal(call, kMyDropFeature,
                    e.kind == transfer::FirstMessageError::Kind::over_budget
                        ? drop::DropError::transfer(transfer::display(e)).display()
                        : drop::DropError::session(e.error.display()).display());
    co_return;
  }
  // Must stay ahead of receive_files, which is given the dereferenced manifest: that is only
  // relied on for a FileOffer.
  if (first->type != MessageType::FileOffer) {
    const auto error =
        session::SessionError::from_protocol(protocol::ProtocolError::expected(MessageType::FileOffer, first->type));
    publish_refusal(call, kMyDropFeature, drop::DropError::session(error.display()).display());
    co_return;
  }
  auto receiving =
      services.receiver->receive_files(call.stream, std::move(*first->manifest), call.peer, files_dir, partial_dir,
                                       call.ctx->own_id, services.approver, call.ctx->cancel.child());
  auto received = co_await std::move(receiving);
  if (!received) {
    publish_refusal(call, kMyDropFeature, drop::DropError::transfer(received.error().display()).display());
    co_return;
  }
  // One refused file does not stop the others. If the second of three is refused, the first and
  // third stay registered and `stored` ends at 2, but the user gets only the refusal with the
  // first error; DropReceived is sent only when no file failed.
  std::uint64_t stored = 0;
  std::optional<drop::DropError> first_failure;
  for (const auto& path : *received) {
    auto adding = on_workers(*call.ctx, [store = services.store, from = call.from, path, ttl_secs] {
      auto item = store->add_drop_file(path, from, ttl_secs);
      // Done in the same job as the refused registration, so the file system work stays on the
      // worker pool.
      if (!item) remove_received_file(*store, path);
      return item;
    });
    auto added = co_await std::move(adding);
    if (added) {
      ++stored;
    } else if (!first_failure) {
      first_failure = added.error();
    }
  }
  if (first_failure) {
    publish_refusal(call, kMyDropFeature, first_failure->display());
  } else {
    call.ctx->emit(DropReceived{call.from, stored});
  }
}

}  // namespace

std::optional<std::string> clean_link_title(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  return codec::without_controls(*title, kMaxLinkTitleChars, false);
}

rt::Task<void> serve_clipboard_stream(FeatureCall& call, ClipboardSink& sink, const ClipboardChecks& checks,
                                      std::shared_ptr<clipboard::ClipboardHistory> history) {
  auto item = co_await call.stream.recv<clipboard::ClipboardItem>(MessageType::Clipboard);
  // Nothing usable arrived, so there is no reply and no event.
  if (!item) co_return;
  if (auto invalid = checks.validate_clipboard_content(item->content)) {
    co_await session::reply_error(call.stream, ErrorCode::BadRequest, *invalid);
    co_return;
  }
  // The sanitised HTML replaces the original inside the item, so the sink, the policy scan and the
  // history all work on the same cleaned content.
  if (std::holds_alternative<clipboard::ClipboardContent::Html>(item->content.value)) {
    item->content = checks.sanitize_clipboard_content(std::move(item->content));
  }
  auto applying = sink.deliver(call.peer, *item);
  const auto applied = co_await std::move(applying);
  auto answered = co_await answer_and_close(call.stream, failure_reply(applied));
  // Without a delivered answer the item is neither recorded nor announced, although the sink has
  // already had it.
  if (!answered) co_return;
  // Recorded even when the sink failed (the item did arrive), unless the
  // organisation's policy refused it: the history must not keep what the
  // policy keeps off this device.
  const bool refused_by_policy = !applied && scanned_as_sensitive(call.ctx->policy, item->content);
  // The scan above is repeated only when the sink failed; content the sink accepted is recorded
  // without a second look. The recording is awaited but its outcome is dropped, so a failed
  // recording does not hold back the event below.
  if (!refused_by_policy) {
    // An image's thumbnail is made there: decoding is no work for the network thread.
    auto recording = rt::run_blocking(
        call.ctx->workers, [history, from = call.from, item = *item] { history->record(from, item); },
        call.ctx->cancel);
    (void)co_await std::move(recording);
  }
  // Sent whether or not the sink succeeded, and also after a policy refusal; it carries the name
  // of the content's kind, not the content.
  call.ctx->emit(ClipboardReceived{call.from, std::string(item->content.kind_name())});
}

rt::Task<void> serve_url_stream(FeatureCall& call, LinkOpener& opener, const ClipboardChecks& checks) {
  auto request = co_await call.stream.recv<clipboard::UrlOpen>(MessageType::UrlOpen);
  if (!request) co_return;
  auto checked = checks.check_link_url(request->url);
  if (!checked) {
    co_await session::reply_error(call.stream, ErrorCode::BadRequest, checked.error());
    co_return;
  }
  // From here on only the URL returned by the check is used, not the one in the request. It stays
  // in this frame until the opener has finished and is moved into the event afterwards.
  std::string url = std::move(*checked);
  auto opening = opener.open(call.peer, url, clean_link_title(request->title));
  const auto opened = co_await std::move(opening);
  auto answered = co_await answer_and_close(call.stream, failure_reply(opened));
  // The two events are independent. Opened and answered gives UrlReceived alone; failed but
  // answered gives both; failed and unanswered gives only the refusal; opened but unanswered gives
  // neither.
  if (answered) call.ctx->emit(UrlReceived{call.from, std::move(url)});
  // The link arrived but did not open: this device says so too, not only the
  // sender, whether or not the sender stayed for the answer.
  if (!opened) publish_refusal(call, kUrlFeature, opened.error());
}

rt::Task<void> serve_continue_stream(FeatureCall& call, ContinueSink& sink, const ClipboardChecks& checks) {
  auto context = co_await call.stream.recv<clipboard::ContinueContext>(MessageType::Continue);
  if (!context) co_return;
  // Cleaning comes before validation, so the context that is judged is the very one the sink and
  // the event receive.
  checks.clean_continue_context(*context);
  std::optional<ErrorPayload> error;
  if (auto invalid = checks.validate_continue_context(*context, call.peer)) {
    error = ErrorPayload{ErrorCode::BadRequest, std::move(*invalid)};
  } else {
    auto continuing = sink.deliver(call.peer, *context);
    error = failure_reply(co_await std::move(continuing));
  }
  // Noted before the move: a moved-from optional still reports that it has a value, so `error`
  // cannot be asked afterwards.
  const bool failed = error.has_value();
  auto answered = co_await answer_and_close(call.stream, std::move(error));
  // A failure here is told to the peer only; no local event is published.
  if (failed || !answered) co_return;
  call.ctx->emit(ContinueReceived{call.from, std::move(*context)});
}

// Takes the services by value, so the coroutine's own frame keeps the store, receiver and approver
// alive across each suspension.
rt::Task<void> serve_drop_stream(FeatureCall& call, DropPushServices services) {
  auto push = co_await call.stream.recv<drop::DropPush>(MessageType::DropPush);
  if (!push) {
    publish_refusal(call, kMyDropFeature, drop::DropError::session(push.error().display()).display());
    co_return;
  }
  // The push itself holds only the lifetime for files; their names and contents follow in the
  // transfer that serve_drop_files reads next.
  if (auto* files = std::get_if<drop::DropPush::Files>(&push->value)) {
    // Texts and links need no file receiver; files wait for one in the build.
    if (!services.receiver) {
      co_await answer_not_supported(call);
      co_return;
    }
    co_await serve_drop_files(call, services, files->ttl_secs);
  } else {
    co_await serve_drop_item(call, services, std::move(*push));
  }
}

// The providers are held for the whole exchange, whatever happens to the context meanwhile.

rt::Task<void> serve_clipboard(FeatureCall& call) {
  auto checks = call.ctx->handover.clipboard_checks;
  auto history = call.ctx->handover.clipboard_history;
  auto sink = call.ctx->services.clipboard_sink;
  // The stream coroutine refers to *sink and *checks, so the closure holding their shares has to
  // outlive the task it returns. Only the checks and the history are tested for presence; the
  // context must supply a sink.
  return serve_if_built(call, checks && history, [checks, history, sink](FeatureCall& c) {
    return serve_clipboard_stream(c, *sink, *checks, history);
  });
}

rt::Task<void> serve_url(FeatureCall& call) {
  auto checks = call.ctx->handover.clipboard_checks;
  auto opener = call.ctx->services.link_opener;
  return serve_if_built(call, checks != nullptr,
                        [checks, opener](FeatureCall& c) { return serve_url_stream(c, *opener, *checks); });
}

rt::Task<void> serve_continue(FeatureCall& call) {
  auto checks = call.ctx->handover.clipboard_checks;
  auto sink = call.ctx->services.continue_sink;
  return serve_if_built(call, checks != nullptr,
                        [checks, sink](FeatureCall& c) { return serve_continue_stream(c, *sink, *checks); });
}

rt::Task<void> serve_drop(FeatureCall& call) {
  // Initialised by position, so the order must match the fields of DropPushServices.
  DropPushServices services{call.ctx->drop_store, call.ctx->handover.clipboard_checks, call.ctx->handover.file_receiver,
                            call.ctx->services.transfer_approver};
  // The receiver is left out on purpose of this test: texts and links work without it, and
  // serve_drop_stream turns files away once it has read the push.
  const bool available = services.store && services.checks;
  return serve_if_built(call, available, [services](FeatureCall& c) { return serve_drop_stream(c, services); });
}

}  // namespace vhb::feature
