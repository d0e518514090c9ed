#pragma once
// A feature context with stand-ins for what node start-up puts into it: its
// folders and the Ra Ruda store in a temporary folder, the memory inbox in
// the slots that default to it, the "not on this device" providers in the
// others, the hand-over services built from the subsystems themselves, a
// small worker pool, and every event it publishes kept for the test.
#include <memory>
#include <mutex>
#include <vector>

#include "feature/feature_context.hpp"
#include "feature/platform_services.hpp"
#include "identity/device_info.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::feature::test {

// The events a context published, in order; published from any thread.
class EventLog {
 public:
  FeatureEventSink sink();
  // What was published since the last take.
  std::vector<FeatureEvent> take();

 private:
  struct State {
    // Published by the context's tasks (on the network thread here) and
    // taken by the test between runs of it.
    std::mutex mutex;
    std::vector<FeatureEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct StandInContext {
  testing::TempDir dir;
  identity::DeviceInfo info;  // the device the context serves for
  std::shared_ptr<MemoryInbox> inbox = std::make_shared<MemoryInbox>();
  EventLog events;
  std::shared_ptr<FeatureContext> ctx;

  explicit StandInContext(std::string name = "beta");
  // Lets the blocking work already queued finish.
  ~StandInContext();
  StandInContext(const StandInContext&) = delete;
  StandInContext& operator=(const StandInContext&) = delete;
};

// The events of one kind, in order.
template <class E>
std::vector<E> events_of_kind(const std::vector<FeatureEvent>& events) {
  std::vector<E> found;
  for (const auto& e : events) {
    if (const auto* v = std::get_if<E>(&e)) found.push_back(*v);
  }
  return found;
}

}  // namespace vhb::feature::test
