// The window's commands as its page sends them: a command name and the JSON
// text of its named arguments (input: the name, a line feed, the text).
// Every command answers exactly once, a value the page can parse or a text
// it can show.
//
// The commands whose every effect the stand-ins below catch run through the
// window's own command table: the AI state on keys in memory, the edge
// control without a hook, pages opened into nothing, settings written into
// a folder that cannot exist, no updater. The
// others would reach the node, the file manager, the notification server,
// a provider on this PC or a system program; only their arguments are read,
// by the readers the table reads them with.
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "shell/command_table.hpp"
#include "shell_core/shell_prefs.hpp"

namespace {

using namespace vhb;
using nlohmann::json;

class AcceptingShortcuts final : public shell::GlobalShortcutService {
 public:
  boost::system::result<void, std::string> register_shortcut(const shell::Shortcut&) override { return {}; }
  void unregister_shortcut(const shell::Shortcut&) override {}
};

// Under a device file nothing can be created, by anyone.
const std::filesystem::path& unwritable_dir() {
  static const std::filesystem::path dir = "/dev/null/vhb-data";
  return dir;
}

// What the page can take: a JSON value on success, UTF-8 text on failure.
void check_reply(const shell::CommandReply& reply) {
  if (reply) {
    if (json::parse(*reply, nullptr, false).is_discarded()) std::abort();
  } else if (!codec::is_valid_utf8(reply.error())) {
    std::abort();
  }
}

// The command table itself, with the stand-ins.
void run_in_table(std::string_view name, const json& args) {
  boost::asio::io_context io;
  shell::CommandContext context;
  context.io = io.get_executor();
  context.data_dir = unwritable_dir();
  context.ai =
      std::make_shared<ai::AiState>(io.get_executor(), ai::memory_ai_key_store(), unwritable_dir(), ai::AiEvents{});
  context.edge = std::make_shared<edge::EdgeControl>(
      io.get_executor(), edge::edge_platform_without_hook("no hook here"),
      [](agent::Request request) -> rt::Task<boost::system::result<json, std::string>> {
        co_return boost::system::result<json, std::string>(boost::system::in_place_error,
                                                           std::string(request.method_name()) + " refused");
      },
      [](const std::string&, const std::string&) {});
  context.shell = std::make_shared<shell::Shell>(unwritable_dir() / "desktop-shell.json", shell::default_shell_prefs());
  context.shortcuts = std::make_shared<AcceptingShortcuts>();
  context.bridge = std::make_shared<shell::Bridge>(agent::Backend{agent::Backend::Local{}}, std::nullopt);
  context.open_url = [](const std::string&) -> boost::system::result<void, std::string> { return {}; };
  context.open_ai_web = [](const std::string&, const std::string&,
                           const std::string&) -> boost::system::result<void, std::string> { return {}; };
  int answers = 0;
  shell::desktop_invoke_handler(context, name, args, [&](shell::CommandReply reply) {
    ++answers;
    check_reply(reply);
  });
  io.run();
  if (answers != 1) std::abort();
}

// The readers of the commands that act outside this process, as the table
// applies them.
void read_only(std::string_view name, const json& args) {
  if (name == "rpc") {
    auto it = args.is_object() ? args.find("req") : args.end();
    if (it != args.end()) {
      auto request = shell::read_rpc_request(*it);
      if (!request && !codec::is_valid_utf8(request.error())) std::abort();
    }
    return;
  }
  const auto* row = shell::command_table().find(name);
  if (row == nullptr || !row->read) std::abort();
  auto read = row->read(args);
  if (!read) {
    if (!codec::is_valid_utf8(read.error())) std::abort();
    return;
  }
  if (name == "ai_models") {
    boost::asio::io_context io;
    ai::AiState state(io.get_executor(), ai::memory_ai_key_store(), unwritable_dir(), ai::AiEvents{});
    (void)state.prepare_model_list(args["provider"].get<std::string>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    log::set_filter(log::Filter::parse("off"));
    return true;
  }();
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  if (lf == std::string_view::npos) return 0;
  // Both come from JavaScript strings: always UTF-8.
  const std::string name = codec::utf8_lossy(input.substr(0, lf));
  // The window reads its arguments so: text that is not JSON is no arguments.
  json args = json::parse(codec::utf8_lossy(input.substr(lf + 1)), nullptr, false);
  if (args.is_discarded()) args = json::object();

  static const std::set<std::string_view> kActOutside = {
      "rpc",       "open_network_settings", "reveal_path", "reveal_history_file", "open_history_file",
      "ai_models", "test_notification",     "network_hint"};
  if (kActOutside.contains(name)) {
    read_only(name, args);
  } else {
    run_in_table(name, args);
  }
  return 0;
}
