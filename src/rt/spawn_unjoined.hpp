#pragma once
// spawn_unjoined: starts a task that nobody joins or aborts. It ends by
// itself, or by the cancellation it watches. Without a handle it has no
// shared state to make, for tasks started by the thousand (one per
// request). A failure is logged as `spawn` logs it.
#include "rt/task.hpp"

namespace vhb::rt {

void spawn_unjoined(Executor ex, Task<void> task);

}  // namespace vhb::rt
