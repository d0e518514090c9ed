#pragma once
// Waiting on several sources at once (queues' receiving ends, events) for
// the first that is ready, the cancellation token or a deadline. The wait
// takes nothing: the caller takes from the source it is told of, so what
// arrives on one source while another wins stays queued where it arrived.
//
//   const std::array<rt::Watch, 2> sources{replies.watch(), frames.watch()};
//   auto waiting = rt::first_ready(sources, token);
//   auto first = co_await std::move(waiting);
//   if (first && *first == 0) handle(replies.take());  // the item is still queued until taken
#include <cstddef>
#include <optional>
#include <span>

#include <boost/system/result.hpp>

#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/waiter.hpp"

namespace vhb::rt {

// Gives the place of the first ready source in `sources` (the earlier wins
// when several are), or why none: at every wake-up the token is looked at
// first (`cancelled`), then the sources, then the deadline (`timed_out`),
// after what was woken at the same moment has had its turn to run. Keep
// `sources` alive across the wait (a named std::array or vector: g++ 12
// cannot keep a braced list alive across co_await).
Task<boost::system::result<std::size_t, DeadlineError>> first_ready(std::span<const Watch> sources,
                                                                    const CancellationToken& token,
                                                                    std::optional<Instant> deadline = std::nullopt);

}  // namespace vhb::rt
