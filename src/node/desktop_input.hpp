#pragma once
// Remote input injected into this desktop (slot 8 of PlatformServices): one
// worker thread, "vhb-input", applies every batch, one whole batch after
// another, so that the input of two streams never interleaves. Callers hand
// batches over through a queue and await the answer on their own executor.
#include <boost/system/result.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feature/platform_services.hpp"
#include "platform/xtest_input.hpp"
#include "rt/task.hpp"

namespace vhb::node {

inline constexpr std::string_view kInputThreadStopped = "input thread stopped";
inline constexpr std::string_view kInputNotAvailable = "input injection is not available in this session";

// What the worker drives: the display, or a stand-in in tests. Used only on
// the worker thread, which creates it.
class InputDevice {
 public:
  using Result = boost::system::result<void, std::string>;
  virtual ~InputDevice() = default;
  virtual Result apply(const platform::InputAction& action) = 0;
  virtual void release_all() = 0;
};

// Called once on the worker thread; none when this session has no input to drive.
using InputDeviceFactory = std::function<std::unique_ptr<InputDevice>()>;

// The X display `display` names (empty: $DISPLAY) through XTest.
InputDeviceFactory xtest_input_device(std::string display = {});

struct InputQueue;

class DesktopInput final : public feature::InputInjector {
 public:
  // Starts the worker thread; it stops with the object. The program cannot
  // go on without it: a thread that cannot be made ends the process.
  explicit DesktopInput(InputDeviceFactory device);
  ~DesktopInput() override;
  DesktopInput(const DesktopInput&) = delete;
  DesktopInput& operator=(const DesktopInput&) = delete;

  // Always: a session without a display answers each batch instead.
  bool available() const override { return true; }
  // The events in order, up to the first that fails; unknown events and
  // media actions are skipped.
  rt::Task<feature::ServiceResult> inject(std::vector<feature::InputEvent> events) override;
  rt::Task<feature::ServiceResult> finish() override;

  // Ends the worker once the batches queued so far are done; later ones fail
  // with "input thread stopped".
  void stop_worker();

 private:
  std::shared_ptr<InputQueue> queue_;
  std::thread worker_;
};

// The display's form of one event; none for what has nothing to inject.
std::optional<platform::InputAction> display_action(feature::InputEvent event);

}  // namespace vhb::node
