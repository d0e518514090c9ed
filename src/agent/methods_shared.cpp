// shared_folders, set_shared_folders, browse and fetch_shared: the folders
// this device offers, and another device's folders and files.
#include "agent/method_table.hpp"
#include "feature/file_browser_client.hpp"

namespace vhb::agent {

namespace {

using Folders = std::vector<plus::SharedFolder>;

// Loading has no error to report here, so this method has no refusal of its own.
rt::Task<TextResult<Folders>> shared_folders(std::shared_ptr<Agent> agent, req::SharedFolders) {
  auto loading = agent->node->shared_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

// Stores the new list, then loads it again for the reply. The two steps must stay in this order,
// since the answer is meant to show the state after the change.
rt::Task<TextResult<Folders>> set_shared_folders(std::shared_ptr<Agent> agent, req::SetSharedFolders params) {
  auto storing = agent->node->set_shared_folders(std::move(params.folders));
  auto stored = co_await std::move(storing);
  // A failed store ends here, so the caller gets the error and not a list that could pass for a
  // success.
  if (!stored) co_return refuse<Folders>(stored.error().display());
  // What the file holds now, not what was asked for.
  auto loading = agent->node->shared_folders();
  auto folders = co_await std::move(loading);
  co_return reply(std::move(folders));
}

// Resolves the device, opens a file browser session and lists one folder, or the roots. Each step
// refuses with its own error text, and an unknown device is refused before a connection is tried.
rt::Task<TextResult<std::vector<feature::BrowseEntry>>> browse(std::shared_ptr<Agent> agent, req::Browse params) {
  using Entries = std::vector<feature::BrowseEntry>;
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<Entries>(device.error());
  auto connecting = agent->node->connect_for_feature(*device, protocol::Capability::FileBrowser);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<Entries>(session.error().display());
  // An empty list asks for the roots; a blank name is a name.
  auto browsing = params.path.empty() ? feature::list_remote_roots(std::move(*session))
                                      : feature::browse_remote_folder(std::move(*session), std::move(params.path));
  // Both branches above give the same task type, so one wait and one error path serve the roots
  // and the folders.
  auto entries = co_await std::move(browsing);
  if (!entries) co_return refuse<Entries>(entries.error().display());
  co_return reply(std::move(*entries));
}

// Takes the same road as browse up to the session, then fetches one file. The reply is a path on
// this device, not the remote path that was asked for.
rt::Task<TextResult<std::filesystem::path>> fetch_shared(std::shared_ptr<Agent> agent, req::FetchShared params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<std::filesystem::path>(device.error());
  auto connecting = agent->node->connect_for_feature(*device, protocol::Capability::FileBrowser);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<std::filesystem::path>(session.error().display());
  // The session is moved into the fetch, which owns it from here on; a second file needs a new
  // connection. The target folder comes from this node's configuration, so the caller has no say
  // in it.
  auto fetching = feature::fetch_remote_file(std::move(*session), std::move(params.path),
                                             agent->node->config.download_dir, agent->node->workers);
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
