// The path rows: a received file or a backup shown in the file manager, or
// opened, after the node confirms it is one of its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <string>

#include "node/node_config.hpp"
#include "productivity/received_paths.hpp"
#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

// A path command's action, on the runtime; its failure's text is the reply.
void spawn_path_command(const CommandContext& context, rt::Task<productivity::ActionResult> action, CommandDone done) {
  boost::asio::co_spawn(
      context.io,
      [action = std::move(action), done = std::move(done)]() mutable -> rt::Task<void> {
        auto acted = co_await std::move(action);
        if (acted) {
          done(command_reply(std::string(kNullReply)));
        } else {
          done(command_error(acted.error()));
        }
      },
      boost::asio::detached);
}

struct PathArgs {
  std::string path;
};
constexpr auto codec_record(codec::tag<PathArgs>) {
  return codec::record<PathArgs>("PathArgs", codec::field("path", &PathArgs::path));
}

void reveal_path(const CommandContext& context, PathArgs args, CommandDone done) {
  const auto backup_dir = node::desktop_node_config(node::user_downloads_dir()).backup_dir;
  spawn_path_command(context,
                     productivity::reveal_path(context.bridge->backend(), args.path, backup_dir, context.files),
                     std::move(done));
}

void reveal_history_file(const CommandContext& context, PathArgs args, CommandDone done) {
  spawn_path_command(context, productivity::reveal_received_path(context.bridge->backend(), args.path, context.files),
                     std::move(done));
}

void open_history_file(const CommandContext& context, PathArgs args, CommandDone done) {
  spawn_path_command(context, productivity::open_received_path(context.bridge->backend(), args.path, context.files),
                     std::move(done));
}

}  // namespace

void add_path_commands(CommandTable& table) {
  table.set("reveal_path", reveal_path);
  table.set("reveal_history_file", reveal_history_file);
  table.set("open_history_file", open_history_file);
}

}  // namespace vhb::shell
