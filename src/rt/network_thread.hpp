#pragma once
// The network thread never waits for the disk: every connection, session and
// transfer of the process shares it, so one fsync or one lock held by
// another process there stalls them all. The thread that runs the network
// io_context says so with a NetworkThreadScope; the blocking file helpers
// (atomic writes, file locks, fsyncs, directory scans, the plain calls of the
// trust store and the audit log) start with forbid_on_network_thread.
//
// In the builds that keep assertions (the tests' sanitizer build and -Og
// build; not the optimised program, built with NDEBUG) a blocking helper
// called on the network thread aborts the process with its own name and its
// caller's, so that every test that drives a node proves that nothing
// reached the disk from there. The optimised program only marks the thread.
//
//   void save(const Path& p, std::source_location caller = std::source_location::current()) {
//     rt::forbid_on_network_thread("save", caller);
//     ...
//   }
#include <source_location>
#include <string_view>

namespace vhb::rt {

// Marks the calling thread as the network thread while it lives: around the
// network io_context's run() in the program, around each poll and run_one of
// the tests' drivers. Scopes nest.
class NetworkThreadScope {
 public:
  NetworkThreadScope();
  ~NetworkThreadScope();
  NetworkThreadScope(const NetworkThreadScope&) = delete;
  NetworkThreadScope& operator=(const NetworkThreadScope&) = delete;

 private:
  bool outer_;
};

// True inside a NetworkThreadScope of this thread.
bool on_network_thread();

// True in the builds where forbid_on_network_thread aborts.
bool network_thread_check_built();

// Aborts, naming `helper` and `caller`, when called on the network thread of
// a build with the check; does nothing otherwise.
void forbid_on_network_thread(std::string_view helper, std::source_location caller = std::source_location::current());

}  // namespace vhb::rt
