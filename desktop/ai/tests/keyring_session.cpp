/*
 * Points this process's environment at a temporary home, starts a private bus with an unlocked
 * keyring as a child process and publishes the bus's address; on failure address_ stays empty and
 * error_ says why.
 */
#include "keyring_session.hpp"

#include <cstdlib>

namespace vhb::ai::testing {

KeyringSession::KeyringSession() {
  const std::string home = home_.path().string();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  // The bus lives as long as `cat` reads the open standard input of the session.
  session_ = std::make_unique<vhb::testing::ChildProcess>(
      std::vector<std::string>{"dbus-run-session", "--", "sh", "-c",
                               "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                               "echo \"$DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null"});
  if (!session_->started()) {
    error_ = session_->start_error();
    return;
  }
  // The shell echoes the address only after the keyring command has succeeded, so a non-empty line
  // vouches for both.
  auto line = session_->read_line(std::chrono::seconds(60));
  if (!line || line->empty()) {
    error_ = "no session bus: " + session_->wait(std::chrono::seconds(5)).err;
    return;
  }
  address_ = *line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

}  // namespace vhb::ai::testing
