#pragma once
// The mark a worker-pool call puts on a wait for another thread (room, a
// reply, a close): what the starvation check of rt/worker_pool.hpp counts.
// A header of its own, free of Asio, so that the files around other
// libraries' threads (GStreamer's, X11's) can mark their waits cheaply.
//
//   const rt::BlockedWait waiting("the X clipboard's reply");
//   reply.wait();
#include <source_location>
#include <string_view>

namespace vhb::rt {

// Marks the calling thread, while it lives, as waiting for another thread
// to bring something at `what`. Scopes nest (the outer one counts). Off a
// pool's threads it does nothing.
class BlockedWait {
 public:
  explicit BlockedWait(std::string_view what, std::source_location where = std::source_location::current());
  ~BlockedWait();
  BlockedWait(const BlockedWait&) = delete;
  BlockedWait& operator=(const BlockedWait&) = delete;

 private:
  bool marked_ = false;
};

// True in the builds where a starved pool aborts the process.
bool starvation_check_built();

}  // namespace vhb::rt
