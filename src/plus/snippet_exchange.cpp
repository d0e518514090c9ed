/*
 * Runs one snippet exchange over a feature stream: the store's snapshot goes out, the merged list
 * comes back, and a worker job merges it into the store. A failure to open, send or receive
 * returns before the merge, so the store is then unchanged.
 */
#include "plus/snippet_exchange.hpp"

#include "plus/snippet_store.hpp"
#include "session/feature_stream.hpp"

namespace vhb::plus {

using protocol::MessageType;
using session::ExtendedError;

rt::Task<session::ExtendedResult<std::uint64_t>> exchange_snippets(session::Session session,
                                                                   std::shared_ptr<SnippetStore> store,
                                                                   rt::WorkerPool workers) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Snippets);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::session(stream.error());
  {
    const SnippetList request{store->snapshot()};
    auto sending = stream->send(MessageType::SnippetsSync, request);
    auto sent = co_await std::move(sending);
    if (!sent) co_return ExtendedError::session(sent.error());
  }
  auto receiving = stream->recv<SnippetList>(MessageType::SnippetsMerged);
  auto answer = co_await std::move(receiving);
  if (!answer) co_return ExtendedError::from_session_error(answer.error());
  // The answer is already in hand, so the result of closing is dropped and does not stop the
  // merge.
  auto closing = stream->close();
  (void)co_await std::move(closing);
  // The job holds its own shared_ptr, so the store lives until the merge is done.
  auto merging = rt::run_blocking(
      workers, [store, items = std::move(answer->items)]() mutable { return store->merge(std::move(items)); });
  auto merged = co_await std::move(merging);
  if (!merged) co_return ExtendedError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*merged);
}

}  // namespace vhb::plus
