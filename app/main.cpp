// vantlerhub: the one executable. Without arguments it is the desktop
// application, loaded as a module of its own (app/desktop_loader.hpp);
// --agent runs the node headless.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "desktop_loader.hpp"
#include "log/log.hpp"
#include "productivity/desktop_platform_services.hpp"
#include "rt/heap_trim.hpp"
#include "rt/version.hpp"
#include "rt/worker_pool.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace {

// Test builds only: a WebDriver session drives the window.
constexpr std::string_view kAutomation = "--automation";
#ifdef VHB_TAKES_AUTOMATION
constexpr bool kTakesAutomation = true;
#else
constexpr bool kTakesAutomation = false;
#endif

constexpr const char* kUsage =
    "Usage: vantlerhub [--agent] [--minimized] [--send PATH...]\n"
    "\n"
    "  --agent       run the node headless, serving local programs\n"
    "  --minimized   start the desktop window hidden\n"
    "  --send PATH   hand files to the window for sending\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Environment: VHB_HOME (data directory), VHB_LOG (log filter, default \"warn\").\n";

// An argument that looks like a switch but is none of ours. Paths after
// "--send" may begin with a single dash; only "--" words are switches there.
bool is_unknown_option(std::string_view a, bool after_send) {
  static constexpr std::string_view kKnown[] = {"--agent", "--minimized", "--send", "--help", "-h", "--version"};
  for (auto k : kKnown) {
    if (a == k) return false;
  }
  if (a == kAutomation) return !kTakesAutomation;
  if (a.starts_with("--")) return true;
  return !after_send && a.size() > 1 && a.starts_with('-');
}

// After the mode has returned, every thread it started has been joined but
// those of a pool whose last handle went on one of its own threads, and
// GStreamer's task pool: joined here, before the exit handlers run.
int ended(int exit_code) {
  vhb::rt::join_ended_pool_threads();
  vhb::transport_webrtc_gst::shut_down_gstreamer();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  vhb::rt::configure_heap_for_transfers();
  vhb::log::init_from_env();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("vantlerhub %.*s\n", static_cast<int>(vhb::rt::kProgramVersion.size()),
                  vhb::rt::kProgramVersion.data());
      return 0;
    }
  }
  // "--agent" anywhere wins, and every other argument is then ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--agent") return ended(vhb::productivity::run_headless_desktop_agent());
  }
  bool after_send = false;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (is_unknown_option(a, after_send)) {
      std::fprintf(stderr, "unknown option: %.*s\n\n%s", static_cast<int>(a.size()), a.data(), kUsage);
      return 2;
    }
    if (a == "--send") after_send = true;
    if (a == kAutomation) automation = true;
  }
  return ended(vhb::app::run_desktop_module(argc, argv, automation));
}
