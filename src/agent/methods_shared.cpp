// shared_folders, set_shared_folders, browse and fetch_shared: the folders
// this device offers, and another device's folders and files.
#include "agent/method_table.hpp"

namespace vhb::agent {

namespace {

using Folders = std::vector<plus::SharedFolder>;

rt::Task<TextResult<Folders>> shared_folders(std::shared_ptr<Agent> agent, req::SharedFolders) {
  auto loading = agent->node->shared_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

rt::Task<TextResult<Folders>> set_shared_folders(std::shared_ptr<Agent> agent, req::SetSharedFolders params) {
  auto storing = agent->node->set_shared_folders(std::move(params.folders));
  auto stored = co_await std::move(storing);
  if (!stored) co_return refuse<Folders>(stored.error().display());
  // What the file holds now, not what was asked for.
  auto loading = agent->node->shared_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

rt::Task<TextResult<std::vector<feature::BrowseEntry>>> browse(std::shared_ptr<Agent> agent, req::Browse params) {
  using Entries = std::vector<feature::BrowseEntry>;
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<Entries>(device.error());
  auto browsing = agent->node->browse_device(*device, std::move(params.path));
  auto entries = co_await std::move(browsing);
  if (!entries) co_return refuse<Entries>(entries.error().display());
  co_return reply(std::move(*entries));
}

rt::Task<TextResult<std::filesystem::path>> fetch_shared(std::shared_ptr<Agent> agent, req::FetchShared params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<std::filesystem::path>(device.error());
  auto fetching = agent->node->fetch_shared_file(*device, std::move(params.path));
  auto saved = co_await std::move(fetching);
  if (!saved) co_return refuse<std::filesystem::path>(saved.error().display());
  co_return reply(std::move(*saved));
}

}  // namespace

void add_shared_methods(MethodTable& table) {
  table.set<req::SharedFolders>(shared_folders);
  table.set<req::SetSharedFolders>(set_shared_folders);
  table.set<req::Browse>(browse);
  table.set<req::FetchShared>(fetch_shared);
}

}  // namespace vhb::agent
