#include "rt/heap_trim.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "log/log.hpp"
#include "rt/clock.hpp"

namespace vhb::rt {

namespace {

constexpr const char* kLogTarget = "vhb_rt::heap";

struct ChurnState {
  // One count for the whole process, whose io_contexts (a process may run
  // several, each on a thread of its own) start and end transfers.
  std::mutex mutex;
  std::size_t holds = 0;    // guarded by mutex
  std::uint64_t quiet = 0;  // guarded by mutex; counts the times holds fell to 0
  std::atomic<std::uint64_t> trims{0};
};

ChurnState& churn() {
  static ChurnState s;
  return s;
}

void trim_heap() {
#if defined(__GLIBC__)
  const auto started = std::chrono::steady_clock::now();
  malloc_trim(0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  VHB_LOG_DEBUG(kLogTarget, "heap trimmed", log::field("us", static_cast<std::uint64_t>(took.count())));
#endif
}

std::vector<KeptMemory*>& thread_kept_memory() {
  thread_local std::vector<KeptMemory*> kept;
  return kept;
}

}  // namespace

KeptMemory::KeptMemory(std::function<void()> release) : release_(std::move(release)) {
  thread_kept_memory().push_back(this);
}

KeptMemory::~KeptMemory() { std::erase(thread_kept_memory(), this); }

void release_kept_memory() {
  for (KeptMemory* kept : thread_kept_memory()) kept->release_();
}

void configure_heap_for_transfers() {
#if defined(__GLIBC__)
  // Buffers up to a message's limit (16 MiB) come from the heap, and up to
  // 64 MiB of freed heap stays mapped for the next ones.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapThreshold));
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  // All threads share one arena: a trim gives back every free page of the
  // main arena, but of any other only the free chunks inside its heaps, not
  // the free top of each heap, which is where freed buffers pile up (after a
  // 1 GiB send the sender kept about 35 MB of them across five arenas).
  mallopt(M_ARENA_MAX, 1);
#endif
}

HeapChurn::HeapChurn(Executor ex, WorkerPool pool) : ex_(std::move(ex)), pool_(std::move(pool)) {
  std::lock_guard lock(churn().mutex);
  ++churn().holds;
}

HeapChurn::~HeapChurn() {
  std::uint64_t quiet = 0;
  {
    std::lock_guard lock(churn().mutex);
    if (--churn().holds != 0) return;
    quiet = ++churn().quiet;
  }
  // Called off when another churn starts before the time is up; a later
  // end schedules its own.
  (void)clock().schedule(ex_, clock().now() + kHeapTrimDelay, [quiet, pool = std::move(pool_)] {
    {
      std::lock_guard lock(churn().mutex);
      if (churn().holds != 0 || churn().quiet != quiet) return;
    }
    if (pool.joined()) return;
    churn().trims.fetch_add(1);
    // What this thread keeps for reuse goes back first, to be trimmed with the rest.
    release_kept_memory();
    boost::asio::post(pool.executor(), trim_heap);
  });
}

std::uint64_t heap_trims_requested() { return churn().trims.load(); }

}  // namespace vhb::rt
