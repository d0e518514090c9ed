// The desktop module's one entry point, which the executable looks up by
// name once it has loaded the module (app/desktop_loader.cpp).
#include "shell/desktop_app.hpp"

extern "C" __attribute__((visibility("default"))) int vhb_desktop_main(int argc, char** argv, bool automation) {
  return vhb::shell::run_desktop(argc, argv, automation);
}
