/*
 * Assembles the command rows and routes each call to one of them. The table is filled once by the
 * areas; `run` then finds a row by name, asks its availability check if it has one, and passes
 * `done` on to it. Calls that stop before the row runs are answered with an error here. The two
 * reply helpers turn a handler's result into its call of `done`.
 */
#include "shell/command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

namespace vhb::shell {

void CommandTable::set_raw(std::string_view name, RawCommandHandler handler, CommandAvailable available) {
  // The row's `read` stays empty, since a raw handler reads its own arguments; a caller of `read`
  // has to test it first.
  Row row;
  row.run = [handler](const CommandContext& context, const nlohmann::json& args, CommandDone done) {
    handler(context, args, std::move(done));
  };
  row.available = available;
  rows_[std::string(name)] = std::move(row);
}

const CommandTable::Row* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

void CommandTable::run(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                       CommandDone done) const {
  const Row* row = find(name);
  if (row == nullptr) return done(command_error(fmt::format("unknown command `{}`", name)));
  if (row->available && !row->available(context)) {
    return done(command_error(fmt::format("{} is not available in this build", name)));
  }
  row->run(context, args, std::move(done));
}

const CommandTable& command_table() {
  // A function-local static is initialised once, even with concurrent first calls, and this one is
  // const afterwards, so lookups need no lock.
  static const CommandTable table = [] {
    CommandTable t;
    add_rpc_commands(t);
    add_desktop_commands(t);
    add_network_commands(t);
    add_site_commands(t);
    add_ai_commands(t);
    add_edge_commands(t);
    add_path_commands(t);
    add_update_commands(t);
    return t;
  }();
  return table;
}

void reply_null_or(CommandDone& done, boost::system::result<void, std::string> opened) {
  if (!opened) return done(command_error(opened.error()));
  done(command_reply(std::string(kNullReply)));
}

void reply_from(const CommandContext& context, rt::Task<boost::system::result<std::string, std::string>> task,
                CommandDone done) {
  boost::asio::co_spawn(
      context.io,
      [task = std::move(task), done = std::move(done)]() mutable -> rt::Task<void> {
        auto result = co_await std::move(task);
        done(result ? command_reply(std::move(*result)) : command_error(result.error()));
      },
      boost::asio::detached);
}

}  // namespace vhb::shell
