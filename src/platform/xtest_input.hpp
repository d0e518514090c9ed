#pragma once
// Pointer and keyboard input injected into an X display through the XTest
// extension. One thread of its own owns its own connection to the display and
// performs every batch; callers await the answer on their own executor.
#include <boost/system/result.hpp>

#include <memory>
#include <string>
#include <vector>

#include "feature/input_event.hpp"
#include "rt/task.hpp"

namespace vhb::platform {

class XTestInput {
 public:
  // Connects to `display` (empty: $DISPLAY); none when it cannot be reached or lacks XTest.
  static std::unique_ptr<XTestInput> open(const std::string& display = {});
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  // Performs the events in order. MoveTo's ten-thousandths span the screen's
  // pixels; one scroll unit is one wheel step; text goes by keysym, through a
  // spare keycode for characters the keymap lacks.
  rt::Task<boost::system::result<void, std::string>> inject(std::vector<feature::InputEvent> events);
  // False once the connection to the display has broken; injecting then fails.
  bool connected() const;
  // Lets go of every button held and gives the spare keycodes their old meaning back.
  rt::Task<void> release();

  class Worker;

 private:
  explicit XTestInput(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace vhb::platform
