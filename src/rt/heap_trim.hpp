#pragma once
// The heap around transfers. A transfer allocates and frees buffers of a few
// MiB without pause (records read, sealed, opened, written). Mapped afresh
// and handed back to the kernel each time, every buffer would be faulted in
// page by page again, on the network thread too; so the program takes them
// from the heap and keeps freed heap mapped while transfers run
// (configure_heap_for_transfers). A program that runs all day gives that
// memory back once they are over: each transfer holds a HeapChurn while it
// runs, and when the last one has ended and none has started for
// kHeapTrimDelay, the heap's free pages go back to the kernel. The trim runs
// on the worker pool: on a large heap it takes a while.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::rt {

// Long enough that transfers that follow one another (a batch of sends, a
// retry) keep their pages: memory given back must be faulted in again, and a
// send of many small files that starts on a trimmed heap runs about a fifth
// slower.
inline constexpr std::chrono::seconds kHeapTrimDelay{5};

// Under the allocator's settings for transfers, a block of at least this
// size is mapped on its own and unmapped when freed: its pages never stay
// in the heap.
inline constexpr std::size_t kHeapMapThreshold = 17 * 1024 * 1024;

// The allocator's settings for transfers; once, at the start of main, before
// any thread is started.
void configure_heap_for_transfers();

class HeapChurn {
 public:
  // `ex` keeps the time until the trim (a trim pending there never holds the
  // pool's join up); `pool` runs it.
  HeapChurn(Executor ex, WorkerPool pool);
  ~HeapChurn();
  HeapChurn(const HeapChurn&) = delete;
  HeapChurn& operator=(const HeapChurn&) = delete;

 private:
  Executor ex_;
  WorkerPool pool_;
};

// Trims handed to a worker pool so far in this process.
std::uint64_t heap_trims_requested();

// Memory a thread keeps for reuse beside the heap (a transport's recycled
// stream blocks, which would otherwise stay in use for the program's life
// and keep the trim from giving their pages back) is let go before the
// trim. While a KeptMemory lives, its `release` runs on the thread that
// made it each time a trim falls due there (the thread whose executor a
// transfer's HeapChurn was given: the network thread). Made and destroyed
// on that thread.
class KeptMemory {
 public:
  explicit KeptMemory(std::function<void()> release);
  ~KeptMemory();
  KeptMemory(const KeptMemory&) = delete;
  KeptMemory& operator=(const KeptMemory&) = delete;

 private:
  friend void release_kept_memory();
  std::function<void()> release_;
};

// Runs the calling thread's releases now (what a trim due on it does first).
void release_kept_memory();

}  // namespace vhb::rt
