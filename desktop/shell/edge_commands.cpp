// The screen-edge rows: the crossing's state, its start towards a device's
// side and its stop.
#include <string>

#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

// Answers before it returns, from what the edge control holds now, so it needs no reply_from.
void edge_status(const CommandContext& context, NoArgs, CommandDone done) {
  done(command_reply(context.edge->current_edge_status()));
}

struct EdgeStartArgs {
  std::string device;
  feature::EdgeSide side{};
};
// The strings are the argument names the page sends; renaming a member leaves them alone, while
// changing a string breaks callers.
constexpr auto codec_record(codec::tag<EdgeStartArgs>) {
  return codec::record<EdgeStartArgs>("EdgeStartArgs", codec::field("device", &EdgeStartArgs::device),
                                      codec::field("side", &EdgeStartArgs::side));
}

// Hands done on to reply_from with the start's outcome, so done must not be used here after the
// move.
void edge_start(const CommandContext& context, EdgeStartArgs args, CommandDone done) {
  reply_from(context, context.edge->start_edge_crossing(args.device, args.side), std::move(done));
}

void edge_stop(const CommandContext& context, NoArgs, CommandDone done) {
  reply_from(context, context.edge->edge_stop(), std::move(done));
}

}  // namespace

void add_edge_commands(CommandTable& table) {
  table.set("edge_status", edge_status);
  table.set("edge_start", edge_start);
  table.set("edge_stop", edge_stop);
}

}  // namespace vhb::shell
