#include "node/desktop_input_injector.hpp"

#include <utility>

#include "log/log.hpp"
#include "node/node.hpp"

namespace vhb::node {

rt::Task<ServiceResult> DesktopInputInjector::inject(std::vector<feature::InputEvent> events) {
  auto injecting = input_->inject(std::move(events));
  co_return co_await std::move(injecting);
}

rt::Task<ServiceResult> DesktopInputInjector::finish() {
  auto releasing = input_->release();
  co_await std::move(releasing);
  co_return ServiceResult();
}

rt::Task<void> use_desktop_input(PlatformServices& services, rt::WorkerPool workers, std::string display) {
  // Connecting may wait on the display server: off the network thread.
  auto opening = rt::run_blocking(workers, [display] { return platform::XTestInput::open(display); });
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) {
    VHB_LOG_INFO(kLogTarget, "no X display with XTest; remote input is not available");
    co_return;
  }
  services.input_injector = std::make_shared<DesktopInputInjector>(std::move(*opened));
}

}  // namespace vhb::node
