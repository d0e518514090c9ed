#pragma once
// The asking side of a search of another device's shared folders: one query
// and one answer on a stream of its own.
#include <cstdint>
#include <string>

#include "session/extended_error.hpp"
#include "plus/search_results.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"

namespace vhb::plus {

// What a query sends at most: its first 200 characters and 50 hits.
inline constexpr std::size_t kMaxRemoteQueryChars = 200;

// The query as sent: cut to its first 200 characters, the limit to 50.
SearchQuery remote_search_query(std::string_view query, std::uint32_t limit);

// No time limit of its own: a device that never answers keeps it waiting
// until the session fails or the caller gives up.
rt::Task<session::ExtendedResult<SearchResults>> remote_search(session::Session session, std::string query,
                                                               std::uint32_t limit);

}  // namespace vhb::plus
