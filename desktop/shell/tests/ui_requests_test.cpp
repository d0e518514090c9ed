#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shell/command_table.hpp"
#include "shell/command_context.hpp"
#include "testing/paths.hpp"

namespace vhb::shell {
namespace {

using nlohmann::json;

// The web UI's own record of every request its client sends (its tests
// check the client against it): the rpc command reads each one.
TEST(UiRequests, EveryRpcTheWindowSendsIsRead) {
  std::ifstream in(testing::source_file("desktop/ui/fixtures/requests.jsonl"));
  ASSERT_TRUE(in) << "no request fixture";
  std::string line;
  int rpcs = 0;
  while (std::getline(in, line)) {
    json sent = json::parse(line);
    if (sent["name"] != "rpc") continue;
    ++rpcs;
    auto request = read_rpc_request(sent["args"]["req"]);
    EXPECT_TRUE(request) << sent["op"] << ": " << (request ? "" : request.error());
    if (request) {
      EXPECT_EQ(request->method_name(), sent["args"]["req"]["method"].get<std::string>());
    }
  }
  EXPECT_GT(rpcs, 60);
}

// Every other command the page sends is a row of the table, and the
// arguments the page gives it are read by the row without a refusal.
TEST(UiRequests, EveryCommandTheWindowSendsIsARow) {
  std::ifstream in(testing::source_file("desktop/ui/fixtures/requests.jsonl"));
  ASSERT_TRUE(in) << "no request fixture";
  std::string line;
  while (std::getline(in, line)) {
    json sent = json::parse(line);
    const std::string name = sent["name"];
    const auto* row = command_table().find(name);
    ASSERT_NE(row, nullptr) << name;
    if (!row->read) continue;  // read whole by another library's reader
    auto read = row->read(sent["args"]);
    EXPECT_TRUE(read) << sent["op"] << ": " << (read ? "" : read.error());
  }
}

}  // namespace
}  // namespace vhb::shell
