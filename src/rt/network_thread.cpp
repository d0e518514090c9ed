#include "rt/network_thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace vhb::rt {

namespace {

thread_local bool t_network_thread = false;

}  // namespace

NetworkThreadScope::NetworkThreadScope() : outer_(!t_network_thread) { t_network_thread = true; }

NetworkThreadScope::~NetworkThreadScope() {
  if (outer_) t_network_thread = false;
}

bool on_network_thread() { return t_network_thread; }

bool network_thread_check_built() {
#ifndef NDEBUG
  return true;
#else
  return false;
#endif
}

void forbid_on_network_thread(std::string_view helper, std::source_location caller) {
#ifndef NDEBUG
  if (!t_network_thread) return;
  // Straight to the descriptor: the logger may itself be what is wrong, and
  // the process is about to end.
  std::fprintf(stderr, "blocking file call on the network thread: %.*s, called by %s (%s:%u)\n",
               static_cast<int>(helper.size()), helper.data(), caller.function_name(), caller.file_name(),
               static_cast<unsigned>(caller.line()));
  std::fflush(stderr);
  std::abort();
#else
  (void)helper;
  (void)caller;
#endif
}

}  // namespace vhb::rt
