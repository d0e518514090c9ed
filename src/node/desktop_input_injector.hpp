#pragma once
// Remote input injected into this desktop's X display (slot 8 of PlatformServices).
#include <memory>
#include <string>
#include <vector>

#include "feature/platform_services.hpp"
#include "platform/xtest_input.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

class DesktopInputInjector final : public feature::InputInjector {
 public:
  explicit DesktopInputInjector(std::unique_ptr<platform::XTestInput> input) : input_(std::move(input)) {}
  bool available() const override { return input_->connected(); }
  rt::Task<feature::ServiceResult> inject(std::vector<feature::InputEvent> events) override;
  rt::Task<feature::ServiceResult> finish() override;

 private:
  std::unique_ptr<platform::XTestInput> input_;
};

// Puts the desktop injector into the input slot when `display` (empty:
// $DISPLAY) can be reached and has XTest; otherwise the slot keeps what it holds.
rt::Task<void> use_desktop_input(feature::PlatformServices& services, rt::WorkerPool workers, std::string display = {});

}  // namespace vhb::node
