/*
 * Serves six feature streams from the services in the call's context. The entries at the end copy
 * a shared pointer to the service and hand a handler to serve_if_built. Search and snippets speak
 * the protocol here: they receive one request, do the blocking index or store work on the worker
 * pool, then send one answer and close. Print, photo backup and folder sync give the stream away
 * to their service and only translate its outcome, while certificate move keeps the stream until
 * the local user has agreed. Failures are published as refusals under the feature's name,
 * successes emitted as events.
 */
#include "feature/handover_streams.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "codec/text.hpp"
#include "feature/feature_context.hpp"
#include "feature/feature_replies.hpp"
#include "feature/handover_services.hpp"
#include "feature/plus_services.hpp"
#include "feature/print_services.hpp"
#include "feature/sync_services.hpp"
#include "plus/search_results.hpp"
#include "plus/snippet.hpp"
#include "rt/worker_pool.hpp"
#include "session/error_reply.hpp"
#include "session/extended_error.hpp"

namespace vhb::feature {

namespace {

using protocol::ErrorCode;
using protocol::MessageType;
using session::ExtendedError;

std::string session_text(const session::SessionError& error) { return ExtendedError::session(error).display(); }

// A clock set before 1970 gives 0. Without that check, minus 5 seconds would wrap to
// 18446744073709551611 in the unsigned result.
std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Refresh and query on a worker thread; none when the index failed.
std::optional<plus::SearchResults> run_search(SearchIndex& index, const std::vector<plus::SharedFolder>& folders,
                                              const std::string& query, std::uint32_t limit) {
  // Both index calls sit inside the try, so an exception derived from std::exception in either one
  // becomes an empty result instead of leaving the worker job.
  try {
    // The refresh comes before the query, so the hits are looked up in an index already brought up
    // to date with these folders.
    const auto refreshed = index.refresh(folders);
    plus::SearchResults results;
    results.hits = index.query(query, limit, unix_seconds_now());
    // The limit is enforced again on what the index returned: with a limit of 20, 23 hits lose
    // their last 3. The truncated flag comes from the refresh and does not tell of this cut.
    if (results.hits.size() > limit) results.hits.resize(limit);
    results.indexed = refreshed.indexed;
    results.truncated = refreshed.truncated;
    return results;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What one worker job brings back from the store: the count goes into the local event, the
// snapshot to the peer.
struct MergeOutcome {
  std::uint64_t changed = 0;
  std::vector<plus::Snippet> snapshot;
};

}  // namespace

std::string clean_search_query(std::string_view query) {
  return codec::without_controls(query, kMaxSearchQueryChars, false);
}

std::uint32_t search_limit(std::optional<std::uint32_t> asked) {
  // The default is filled in before clamping, so an explicit 0 becomes 1 and not 20; 500 becomes
  // 50.
  return std::clamp(asked.value_or(kDefaultSearchLimit), std::uint32_t{1}, kMaxSearchLimit);
}

rt::Task<void> serve_search_stream(FeatureCall& call, std::vector<plus::SharedFolder> folders,
                                   std::shared_ptr<SearchIndex> index) {
  constexpr std::string_view kFeature = "search";
  auto request = co_await call.stream.recv<plus::SearchQuery>(MessageType::SearchQuery);
  if (!request) {
    // A request that can't be received gets no error reply from here; the refusal is only
    // published locally.
    publish_refusal(call, kFeature, session_text(request.error()));
    co_return;
  }
  std::string query = clean_search_query(request->query);
  // Trimming serves this test alone: a query of blanks is refused, but " tax " is searched with
  // its spaces. Cleaning has run before, so a query made up only of control characters is refused
  // too.
  if (codec::trim_white_space(query).empty()) {
    co_await session::reply_error(call.stream, ErrorCode::BadRequest, kEmptyQueryText);
    publish_refusal(call, kFeature, ExtendedError::failed(std::string(kEmptyQueryText)).display());
    co_return;
  }
  const std::uint32_t limit = search_limit(request->limit);
  // The job owns all it uses, because it runs on another thread: the index through its shared
  // pointer, the folders and the query by move. Neither of those two may be used in this function
  // afterwards.
  auto searching = rt::run_blocking(
      call.ctx->workers,
      [index, folders = std::move(folders), query = std::move(query), limit] {
        return run_search(*index, folders, query, limit);
      },
      call.ctx->cancel);
  auto searched = co_await std::move(searching);
  // A search that failed answers as one that found nothing.
  plus::SearchResults results;
  // There are two layers to check: the outer one tells whether the pool delivered a result, the
  // inner one whether run_search had one. If either is empty, results keeps its default value and
  // is sent like that.
  if (searched && *searched) results = std::move(**searched);

  auto sent = co_await call.stream.send(MessageType::SearchResults, results);
  if (!sent) {
    publish_refusal(call, kFeature, session_text(sent.error()));
    co_return;
  }
  (void)co_await call.stream.close();
  // Emitted only after the answer was sent. The result of close is ignored, so a failed close
  // still counts as a served search.
  call.ctx->emit(SearchServed{call.from, results.hits.size()});
}

rt::Task<void> serve_snippets_stream(FeatureCall& call, std::shared_ptr<SnippetStore> store) {
  constexpr std::string_view kFeature = "snippets";
  auto request = co_await call.stream.recv<plus::SnippetList>(MessageType::SnippetsSync);
  if (!request) {
    publish_refusal(call, kFeature, session_text(request.error()));
    co_return;
  }
  // Checked before the merge, so an oversized list leaves the store untouched: 4000 items pass,
  // 4001 are refused.
  if (request->items.size() > kMaxSyncedSnippets) {
    co_await session::reply_error(call.stream, ErrorCode::BadRequest, kTooManySnippetsText);
    publish_refusal(call, kFeature, ExtendedError::failed(std::string(kTooManySnippetsText)).display());
    co_return;
  }
  auto merging = rt::run_blocking(
      call.ctx->workers,
      [store, items = std::move(request->items)]() mutable -> boost::system::result<MergeOutcome, std::error_code> {
        // The snapshot is read after the merge has succeeded, so the peer gets the merged list and
        // not the one from before. The lambda is mutable because it moves the items out of its own
        // capture.
        auto changed = store->merge(std::move(items));
        if (!changed) return changed.error();
        return MergeOutcome{*changed, store->snapshot()};
      },
      call.ctx->cancel);
  auto merged = co_await std::move(merging);
  // No result from the pool means the job was not completed, and it is published as a canceled
  // operation. An error from the store itself is the inner result, handled next.
  if (!merged) {
    publish_refusal(call, kFeature, ExtendedError::io(std::make_error_code(std::errc::operation_canceled)).display());
    co_return;
  }
  if (!*merged) {
    // Nothing is answered: the peer sees the stream dropped.
    publish_refusal(call, kFeature, ExtendedError::io(merged->error()).display());
    co_return;
  }
  const std::uint64_t changed = (*merged)->changed;
  plus::SnippetList answer{std::move((*merged)->snapshot)};
  auto sent = co_await call.stream.send(MessageType::SnippetsMerged, answer);
  if (!sent) {
    publish_refusal(call, kFeature, session_text(sent.error()));
    co_return;
  }
  (void)co_await call.stream.close();
  // Reports how many snippets the merge changed, not how many were sent back.
  call.ctx->emit(SnippetsSynced{call.from, changed});
}

// The service comes by reference and must outlive the suspended task; serve_print holds a shared
// pointer for that. The stream is moved away at once, so no error reply can be sent from here.
rt::Task<void> serve_print_handover(FeatureCall& call, PrintService& service, std::shared_ptr<PrintBackend> backend) {
  auto serving = service.serve_print_stream(std::move(call.stream), call.peer, std::move(backend),
                                            call.ctx->folders.print_spool_dir);
  auto outcome = co_await std::move(serving);
  if (!outcome) {
    // The outcome has three cases: an error is a refusal, a report becomes an event, and success
    // without a report publishes nothing. A report whose ok is false is still emitted as an event,
    // with its message.
    publish_refusal(call, "print", outcome.error().display());
  } else if (*outcome) {
    auto& report = **outcome;
    call.ctx->emit(PrintReceived{call.from, std::move(report.document), std::move(report.printer), report.ok,
                                 std::move(report.message)});
  }
}

rt::Task<void> serve_cert_move_handover(FeatureCall& call, CertificateMove& move, ConsentPrompt& consent,
                                        std::shared_ptr<CertificateLocator> store) {
  constexpr std::string_view kFeature = "cert_move";
  // Reading the offer only borrows the stream, since a refusal by the user must still be answered
  // on it. The store pointer is copied here because install needs it again.
  auto reading = move.read_offer(call.stream, call.peer, store);
  auto offer = co_await std::move(reading);
  if (!offer) {
    publish_refusal(call, kFeature, offer.error().display());
    co_return;
  }
  // The user is shown the detail of the offer just read, so this has to come after read_offer and
  // before the offer is moved into install.
  auto asking = consent.ask_with_detail(call.peer, protocol::Capability::CertMove, offer->detail);
  const bool allowed = co_await std::move(asking);
  if (!allowed) {
    co_await session::reply_feature_error(call.stream, ErrorCode::Rejected, kDeclinedByUserText);
    (void)co_await call.stream.close();
    publish_refusal(call, kFeature, ExtendedError::declined().display());
    co_return;
  }
  // From here on the stream, the offer and the store pointer belong to install; a failure below
  // can only be published.
  auto installing = move.install(std::move(call.stream), call.peer, std::move(*offer), std::move(store));
  auto installed = co_await std::move(installing);
  if (!installed) {
    publish_refusal(call, kFeature, installed.error().display());
    co_return;
  }
  call.ctx->emit(CertReceived{call.from, std::move(installed->subject), std::move(installed->ca),
                              std::move(installed->path), std::move(installed->replaced), installed->already});
}

rt::Task<void> serve_photo_backup_handover(FeatureCall& call, BackupReceiver& receiver) {
  auto serving = receiver.serve_photo_backup(std::move(call.stream), call.peer, call.ctx->folders.backup_dir,
                                             call.ctx->received_file_check);
  // As with print, the stream is already gone, so a failure is published and not answered here.
  auto outcome = co_await std::move(serving);
  if (!outcome) {
    publish_refusal(call, "photo_backup", outcome.error().display());
    co_return;
  }
  call.ctx->emit(
      BackupReceived{call.from, outcome->saved, outcome->skipped, outcome->bytes, std::move(outcome->folder)});
}

rt::Task<void> serve_folder_sync_handover(FeatureCall& call, FolderSyncService& sync) {
  auto serving = sync.serve_folder_sync(std::move(call.stream), call.peer, call.ctx->folders.sync_dir,
                                        call.ctx->received_file_check);
  auto outcome = co_await std::move(serving);
  if (!outcome) {
    publish_refusal(call, "folder_sync", outcome.error().display());
    co_return;
  }
  // This device answered the sync: incoming.
  call.ctx->emit(SyncCompleted{call.from, std::move(outcome->folder), outcome->sent, outcome->received,
                               outcome->deleted, std::move(outcome->conflicts), true});
}

// The services are held for the whole exchange, whatever happens to the context meanwhile.

namespace {
// The shared folders as they stand now, read afresh for every search on the
// worker pool: the list lives in a file the user may have just changed.
rt::Task<void> search_in_shared_folders(FeatureCall& call, std::shared_ptr<SearchIndex> index) {
  // The folders are loaded before the request is received, so a stream with an empty query costs
  // one load as well.
  auto loading = call.ctx->shared_folders();
  auto folders = co_await std::move(loading);
  auto serving = serve_search_stream(call, std::move(folders), std::move(index));
  co_await std::move(serving);
}
}  // namespace

rt::Task<void> serve_search(FeatureCall& call) {
  // The slot is read when the entry is called, and the lambda keeps its own copy of the pointer.
  // An empty slot makes the condition false.
  auto index = call.ctx->handover.search_index;
  return serve_if_built(call, index != nullptr, [index](FeatureCall& c) { return search_in_shared_folders(c, index); });
}

rt::Task<void> serve_snippets(FeatureCall& call) {
  auto store = call.ctx->handover.snippets;
  return serve_if_built(call, store != nullptr, [store](FeatureCall& c) { return serve_snippets_stream(c, store); });
}

rt::Task<void> serve_print(FeatureCall& call) {
  auto service = call.ctx->handover.print;
  return serve_if_built(call, service != nullptr, [service](FeatureCall& c) {
    // The backend is read from the context when the handler runs, not when the entry is called,
    // and is passed on as a shared pointer.
    return serve_print_handover(c, *service, c.ctx->services.print_backend);
  });
}

rt::Task<void> serve_cert_move(FeatureCall& call) {
  auto move = call.ctx->handover.cert_move;
  auto consent = call.ctx->services.consent_prompt;
  // Both pointers are captured because the handover takes the two objects by reference; the
  // locator travels as a shared pointer of its own.
  return serve_if_built(call, move != nullptr, [move, consent](FeatureCall& c) {
    return serve_cert_move_handover(c, *move, *consent, c.ctx->services.cert_locator);
  });
}

rt::Task<void> serve_photo_backup(FeatureCall& call) {
  auto receiver = call.ctx->handover.photo_backup;
  return serve_if_built(call, receiver != nullptr,
                        [receiver](FeatureCall& c) { return serve_photo_backup_handover(c, *receiver); });
}

rt::Task<void> serve_folder_sync(FeatureCall& call) {
  auto sync = call.ctx->handover.folder_sync;
  return serve_if_built(call, sync != nullptr, [sync](FeatureCall& c) { return serve_folder_sync_handover(c, *sync); });
}

}  // namespace vhb::feature
