// create_share_link and cancel_share_link: a link that lets any web browser
// download one file of this PC, and its withdrawal. The node keeps the
// links and serves them; only the file's look-up and the audit entry are waited for.
#include <chrono>
#include <filesystem>
#include <limits>

#include "agent/method_table.hpp"

namespace vhb::agent {

namespace {

// A day when not given; minutes × 60 held at the largest 64-bit value.
std::chrono::seconds share_lifetime(std::optional<std::uint64_t> minutes) {
  constexpr std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  if (!minutes) return std::chrono::seconds(86'400);
  const std::uint64_t seconds = *minutes > most / 60 ? most : *minutes * 60;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

rt::Task<TextResult<node::ShareLink>> create_share_link(std::shared_ptr<Agent> agent, req::CreateShareLink params) {
  const std::filesystem::path path(params.path);
  if (!path.is_absolute()) co_return refuse<node::ShareLink>("give an absolute path");
  auto creating = agent->node->create_share_link(path, share_lifetime(params.minutes));
  auto link = co_await std::move(creating);
  if (!link) co_return refuse<node::ShareLink>(link.error().display());
  co_return reply(std::move(*link));
}

rt::Task<TextResult<nlohmann::json>> cancel_share_link(std::shared_ptr<Agent> agent, req::CancelShareLink params) {
  co_return json_reply(agent->node->cancel_share_link(params.id));
}

}  // namespace

void add_share_methods(MethodTable& table) {
  table.set<req::CreateShareLink>(create_share_link);
  table.set<req::CancelShareLink>(cancel_share_link);
}

}  // namespace vhb::agent
