#pragma once
// The desktop mode: loads the module that holds the window and everything
// that only the window needs, and runs it. The headless mode never calls
// this, so it maps none of the window's libraries.

namespace vhb::app {

// The module's exit code; 1 with a message on standard error when the
// module cannot be loaded.
int run_desktop_module(int argc, char** argv, bool automation);

}  // namespace vhb::app
