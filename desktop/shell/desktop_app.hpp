#pragma once
// The desktop mode of the program: the window on the main thread, the
// back end and its relay on a runtime thread beside it.
namespace vhb::shell {

// The process exit code: 0 after a quit, 1 when the back end cannot start,
// 101 when the application context cannot be built. `automation` (test
// builds) hands the main view to a WebDriver session.
int run_desktop(int argc, char** argv, bool automation = false);

}  // namespace vhb::shell
