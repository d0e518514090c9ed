/*
 * Starts a Python script as a child process, sets the environment that leads adb to it, and steers
 * it through JSON commands on its standard streams. The script's first output line must carry its
 * port; after that a command is one line written and one line read, matched by order alone. The
 * methods that steer it build their JSON by hand and go through command(), while requests() reads
 * a log file instead.
 */
#include "testing/fake_adb_server.hpp"

#include <cstdlib>
#include <fstream>

#include "testing/process.hpp"

namespace vhb::testing {

namespace {

std::optional<std::string> getenv_copy(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// JSON allows no raw line breaks in a string, and a command must stay on one line. The text a"b
// becomes "a\"b".
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<long> fake_adb_json_number(const std::string& json, const std::string& key) {
  // The match is literal, the space after the colon included: {"tracks": 2} gives 2 for tracks,
  // {"tracks":2} gives nothing. A non-number or an overflow makes stol throw, which also ends as
  // nothing.
  const std::string needle = "\"" + key + "\": ";
  const auto at = json.find(needle);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = 0;
  try {
    return std::stol(json.substr(at + needle.size()), &end);
  } catch (...) {
    return std::nullopt;
  }
}

FakeAdbServer::FakeAdbServer(const std::filesystem::path& script, std::filesystem::path adb) : adb_(std::move(adb)) {
  // Both are saved before any change, and HOME is set before the spawn because the child takes its
  // environment at that moment.
  old_home_ = getenv_copy("HOME");
  old_port_ = getenv_copy("ANDROID_ADB_SERVER_PORT");
  ::setenv("HOME", dir_.path().c_str(), 1);
  child_.emplace(std::vector<std::string>{kSystemPython, script.string(), (dir_ / "requests.log").string()});
  if (!child_->started()) {
    error_ = child_->start_error();
    return;
  }
  const auto line = child_->read_line(std::chrono::seconds(10));
  const auto port = line ? fake_adb_json_number(*line, "port") : std::nullopt;
  if (!port || *port <= 0 || *port > 65535) {
    // wait() closes the script's input and collects its error text; port_ stays 0, so the
    // destructor sends no kill-server.
    error_ = "the fake adb server did not say its port: " + child_->wait(std::chrono::seconds(5)).err;
    return;
  }
  port_ = static_cast<std::uint16_t>(*port);
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port_).c_str(), 1);
}

FakeAdbServer::~FakeAdbServer() {
  child_.reset();  // killed and reaped
  // A real server that came up on the port once the fake had gone, ended.
  if (port_ != 0 && std::filesystem::exists(adb_))
    (void)run_process({adb_.string(), "kill-server"}, {}, std::chrono::seconds(10));
  // Restored only after kill-server has run, which needs the fake's port to reach the right
  // server.
  restore_env("ANDROID_ADB_SERVER_PORT", old_port_);
  restore_env("HOME", old_home_);
}

std::optional<std::string> FakeAdbServer::command(const std::string& json) {
  if (!child_ || !child_->write_line(json)) return std::nullopt;
  return child_->read_line(std::chrono::seconds(10));
}

void FakeAdbServer::set_devices(const std::vector<std::vector<std::string>>& devices) {
  std::string list;
  for (const auto& device : devices) {
    std::string row;
    // The quotes make even an empty field add text, so a row that is still empty means the first
    // field.
    for (const auto& field : device) row += (row.empty() ? "" : ", ") + json_text(field);
    list += (list.empty() ? "[" : ", [") + row + "]";
  }
  (void)command(R"({"cmd": "devices", "list": [)" + list + "]}");
}

int FakeAdbServer::send_frame(const std::string& payload) {
  const auto answer = command(R"({"cmd": "frame", "payload": )" + json_text(payload) + "}");
  // -1 marks a missing answer or one without a count, as distinct from 0 tracks.
  return static_cast<int>(answer ? fake_adb_json_number(*answer, "tracks").value_or(-1) : -1);
}

int FakeAdbServer::end_tracks() {
  const auto answer = command(R"({"cmd": "end_tracks"})");
  return static_cast<int>(answer ? fake_adb_json_number(*answer, "tracks").value_or(-1) : -1);
}

void FakeAdbServer::set_far_end(const std::string& serial, std::uint16_t port) {
  (void)command(R"({"cmd": "far", "serial": )" + json_text(serial) + R"(, "port": )" + std::to_string(port) + "}");
}

std::uint16_t FakeAdbServer::phone_port(const std::string& serial, const std::string& remote) {
  const auto answer =
      command(R"({"cmd": "phone_port", "serial": )" + json_text(serial) + R"(, "remote": )" + json_text(remote) + "}");
  return static_cast<std::uint16_t>(answer ? fake_adb_json_number(*answer, "port").value_or(0) : 0);
}

std::vector<std::string> FakeAdbServer::requests() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "requests.log");
  for (std::string line; std::getline(in, line);) {
    if (line != "host:version") out.push_back(line);
  }
  return out;
}

}  // namespace vhb::testing
