#pragma once
// A session bus of its own with an unlocked keyring in it, for the tests of
// the credential store: HOME and XDG_DATA_HOME point at a temporary folder,
// and this process's DBUS_SESSION_BUS_ADDRESS at the new bus, while it lives.
#include <memory>
#include <string>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::ai::testing {

class KeyringSession {
 public:
  KeyringSession();
  bool started() const { return !address_.empty(); }
  const std::string& error() const { return error_; }

 private:
  vhb::testing::TempDir home_;
  std::unique_ptr<vhb::testing::ChildProcess> session_;
  std::string address_;
  std::string error_;
};

}  // namespace vhb::ai::testing

namespace vhb::ai::testing {
// One session for the whole test process, started on first use.
inline KeyringSession& shared_keyring() {
  static KeyringSession* session = new KeyringSession();
  return *session;
}
}  // namespace vhb::ai::testing
