#pragma once
// A fake nmcli in a temporary folder (fake_nmcli.py): the tests tell it how
// to answer and read back what each start was given.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/paths.hpp"
#include "testing/temp_dir.hpp"
#include "wifi/nmcli_joiner.hpp"

namespace vhb::wifi::test {

class FakeNmcli {
 public:
  explicit FakeNmcli(nlohmann::json config = nlohmann::json::object()) {
    std::filesystem::copy_file(testing::source_file("src/wifi/tests/fake_nmcli.py"), program());
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    configure(std::move(config));
    std::filesystem::create_directory(runtime_dir(), dir_.path());
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  }
  void configure(const nlohmann::json& config) const { testing::write_file(dir_ / "config.json", config.dump()); }
  std::filesystem::path program() const { return dir_ / "nmcli"; }
  // The private folder the joiner is given as $XDG_RUNTIME_DIR.
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  NmcliJoinerOptions options(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    NmcliJoinerOptions o;
    o.program = program().string();
    o.time_limit = limit;
    o.runtime_dir = runtime_dir();
    o.fallback_parent = dir_.path();
    return o;
  }
  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Files left in the runtime folder (a passphrase file must not outlive a join).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(runtime_dir())) out.push_back(e.path().filename());
    return out;
  }

 private:
  testing::TempDir dir_;
};

}  // namespace vhb::wifi::test
