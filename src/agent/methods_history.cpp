// The transfer history's methods: listing, removing, clearing, switching and
// the question whether a file came with a recorded transfer.
#include "agent/method_table.hpp"

namespace vhb::agent {

namespace {

// The filters are copied over as given; only the device needs work, because the request names it
// by selector and the query wants the resolved device. The query itself is answered without a
// wait.
rt::Task<TextResult<std::vector<transfer::TransferRecord>>> transfer_history(std::shared_ptr<Agent> agent,
                                                                             req::TransferHistory params) {
  HistoryQuery query{.query = std::move(params.query),
                     .device = std::nullopt,
                     .direction = params.direction,
                     .status = params.status,
                     .since = params.since,
                     .until = params.until,
                     .limit = params.limit};
  // No device leaves the filter empty. A selector that fails to resolve refuses the request, so a
  // mistyped device is not answered with an unfiltered list.
  if (params.device) {
    auto device = agent->resolve_device(*params.device);
    if (!device) co_return refuse<std::vector<transfer::TransferRecord>>(device.error());
    query.device = *device;
  }
  co_return reply(agent->history->query(query));
}

// The history's error already fits refuse as it is, without display(). The value is dereferenced
// on success, so T cannot be void.
template <class T>
TextResult<nlohmann::json> counted(const HistoryResult<T>& result) {
  if (!result) return refuse<nlohmann::json>(result.error());
  return json_reply(*result);
}

// The ids are moved into the history's task and are gone from params afterwards.
rt::Task<TextResult<nlohmann::json>> remove_transfer_history(std::shared_ptr<Agent> agent,
                                                             req::RemoveTransferHistory params) {
  auto removing = agent->history->remove(std::move(params.ids));
  co_return counted(co_await std::move(removing));
}

rt::Task<TextResult<nlohmann::json>> clear_transfer_history(std::shared_ptr<Agent> agent, req::ClearTransferHistory) {
  auto clearing = agent->history->clear();
  co_return counted(co_await std::move(clearing));
}

// Both values are read directly from the history, so nothing is awaited and nothing is refused.
rt::Task<TextResult<nlohmann::json>> transfer_history_status(std::shared_ptr<Agent> agent, req::TransferHistoryStatus) {
  // Each inner list is a pair that starts with a string, so nlohmann::json builds an object and
  // not an array, for example {"enabled": true, "entries": 3}.
  co_return json_reply({{"enabled", agent->history->is_enabled()}, {"entries", agent->history->len()}});
}

// Switching can fail like removing and clearing, so its result takes the same way through counted.
rt::Task<TextResult<nlohmann::json>> set_transfer_history(std::shared_ptr<Agent> agent,
                                                          req::SetTransferHistory params) {
  auto switching = agent->history->set_enabled(params.enabled);
  co_return counted(co_await std::move(switching));
}

// The awaited answer goes into the reply unchecked by counted: this lookup has no refusal path
// here.
rt::Task<TextResult<nlohmann::json>> history_has_path(std::shared_ptr<Agent> agent, req::HistoryHasPath params) {
  auto looking = agent->history->has_path(std::move(params.path));
  co_return json_reply(co_await std::move(looking));
}

}  // namespace

// Each request type is the key for its handler, so a pair mixed up here would send a request to
// the wrong code or not compile.
void add_history_methods(MethodTable& table) {
  table.set<req::TransferHistory>(transfer_history);
  table.set<req::RemoveTransferHistory>(remove_transfer_history);
  table.set<req::ClearTransferHistory>(clear_transfer_history);
  table.set<req::TransferHistoryStatus>(transfer_history_status);
  table.set<req::SetTransferHistory>(set_transfer_history);
  table.set<req::HistoryHasPath>(history_has_path);
}

}  // namespace vhb::agent
