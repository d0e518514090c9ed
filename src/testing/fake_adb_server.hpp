#pragma once
// The stand-in adb server (fake_adb_server.py beside this file) for tests of
// the real adb client: started on a free loopback port, with HOME and
// ANDROID_ADB_SERVER_PORT pointing adb at it and its state at a temporary
// folder for the object's life; killed and reaped with the object, and any
// real adb server that came up on that port meanwhile is told to end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::testing {

class FakeAdbServer {
 public:
  // `script` is fake_adb_server.py; `adb` the real client used for the
  // kill-server at the end.
  FakeAdbServer(const std::filesystem::path& script, std::filesystem::path adb);
  ~FakeAdbServer();
  FakeAdbServer(const FakeAdbServer&) = delete;
  FakeAdbServer& operator=(const FakeAdbServer&) = delete;

  // False (why: error()) when it did not come up.
  bool started() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }

  // One JSON command line; its JSON answer, or none after 10 s.
  std::optional<std::string> command(const std::string& json);
  // The attached devices, each serial, state and the rest of its "-l" line.
  void set_devices(const std::vector<std::vector<std::string>>& devices);
  // One frame to every running "track-devices"; how many got it.
  int send_frame(const std::string& payload);
  // Closes every running "track-devices"; how many there were.
  int end_tracks();
  // The phone's listener reached through the forwards of `serial`.
  void set_far_end(const std::string& serial, std::uint16_t port);
  // The phone's side of the reverse rule `remote` of `serial`: a port whose
  // connections reach the rule's host port; 0 without such a rule.
  std::uint16_t phone_port(const std::string& serial, const std::string& remote);
  // The requests received so far, "host:version" left out.
  std::vector<std::string> requests() const;

 private:
  TempDir dir_;
  std::filesystem::path adb_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_port_;
  std::optional<ChildProcess> child_;
  std::uint16_t port_ = 0;
  std::string error_;
};

// The integer after "\"<key>\": " in a one-line JSON answer; none without it.
std::optional<long> fake_adb_json_number(const std::string& json, const std::string& key);

}  // namespace vhb::testing
