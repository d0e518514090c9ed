// The anchor of bench/idle_bench.py: the headless node exactly as
// `vantlerhub --agent` starts it, from a program that links only the node's
// half of the executable (no desktop module inside it, nothing exported).
#include "log/log.hpp"
#include "productivity/desktop_platform_services.hpp"
#include "rt/heap_trim.hpp"

int main() {
  vhb::rt::configure_heap_for_transfers();
  vhb::log::init_from_env();
  return vhb::productivity::run_headless_desktop_agent();
}
