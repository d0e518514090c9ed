#include "presence/presence_grace.hpp"

#include "rt/sleep.hpp"

namespace vhb::presence {

rt::Task<bool> wait_presence_grace(PresenceGeneration generations, std::uint64_t generation, rt::Duration grace,
                                   rt::CancellationToken token) {
  const auto status = co_await rt::sleep_for(grace, token);
  if (status == rt::WaitStatus::cancelled || token.is_cancelled()) co_return false;
  co_return generations.current() == generation;
}

}  // namespace vhb::presence
