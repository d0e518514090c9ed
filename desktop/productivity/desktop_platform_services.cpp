#include "productivity/desktop_platform_services.hpp"

#include <filesystem>
#include <system_error>

#include "agent/headless.hpp"
#include "node/browser_link_opener.hpp"
#include "node/desktop_input.hpp"
#include "pairing/pairing_prompt.hpp"
#include "platform/screen_lock_linux.hpp"
#include "print/cups_print_backend.hpp"
#include "productivity/desktop_finder.hpp"
#include "productivity/mirrored_notifications.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::productivity {

namespace {

// The desktop providers' blocking calls (the notification server, CUPS, the
// screen locker) share these threads, apart from the node's file work.
constexpr std::size_t kProviderThreads = 2;

}  // namespace

feature::PlatformServices desktop_platform_services(const node::NodeConfig& config, rt::Executor executor) {
  // Prompts reach the user through the local API's consent replies, and
  // what no desktop provider takes stays in the node's lists.
  auto services =
      feature::PlatformServices::create(std::make_shared<pairing::FixedPairingPrompt>(false),
                                        std::make_shared<feature::MemoryInbox>(), config.max_transfer_bytes);
  rt::WorkerPool workers(kProviderThreads);
  services.link_opener = std::make_shared<node::BrowserLinkOpener>();
  services.print_backend = std::make_shared<print::CupsPrintBackend>(std::move(executor), workers);
  if (config.desktop_notifications) services.notification_sink = std::make_shared<DesktopNotifier>(workers);
  if (config.desktop_input) services.input_injector = std::make_shared<node::DesktopInput>(node::xtest_input_device());
  services.find_device = std::make_shared<DesktopFinder>(workers);
  services.screen_locker = std::make_shared<platform::LinuxScreenLocker>(workers);
  return services;
}

int run_headless_desktop_agent() {
  auto downloads = node::user_downloads_dir();
  std::error_code ec;
  if (downloads && !std::filesystem::is_directory(*downloads, ec)) downloads.reset();
  return agent::run_headless_agent(node::desktop_node_config(downloads), desktop_platform_services);
}

}  // namespace vhb::productivity
