/*
 * Runs one search exchange with another device: it opens a feature stream for the search
 * capability, sends the bounded query, waits for a single answer and closes the stream. A failure
 * in opening, sending or receiving ends the exchange with an error.
 */
#include "plus/remote_search.hpp"

#include <algorithm>

#include "codec/text.hpp"
#include "plus/search_index.hpp"
#include "session/feature_stream.hpp"

namespace vhb::plus {

using protocol::MessageType;
using session::ExtendedError;

SearchQuery remote_search_query(std::string_view query, std::uint32_t limit) {
  // The text is cut by characters, not bytes, so a multi-byte character is not split. A limit
  // below the maximum passes unchanged: 20 stays 20, while 80 becomes 50.
  return {std::string(codec::utf8_first_chars(query, kMaxRemoteQueryChars)), std::min(limit, kMaxSearchHits)};
}

rt::Task<session::ExtendedResult<SearchResults>> remote_search(session::Session session, std::string query,
                                                               std::uint32_t limit) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::Search);
  auto stream = co_await std::move(opening);
  if (!stream) co_return ExtendedError::session(stream.error());
  const auto request = remote_search_query(query, limit);
  auto sending = stream->send(MessageType::SearchQuery, request);
  auto sent = co_await std::move(sending);
  if (!sent) co_return ExtendedError::session(sent.error());
  auto receiving = stream->recv<SearchResults>(MessageType::SearchResults);
  auto results = co_await std::move(receiving);
  if (!results) co_return ExtendedError::from_session_error(results.error());
  // The answer is in: how the close goes does not change it.
  auto closing = stream->close();
  (void)co_await std::move(closing);
  co_return std::move(*results);
}

}  // namespace vhb::plus
