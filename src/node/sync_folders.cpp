// The sync folders this device keeps in sync with others: their list as the
// local API reads and sets it, in the sync registry of the data directory.
#include <system_error>
#include <utility>

#include "node/node.hpp"
#include "sync/sync_registry.hpp"

namespace vhb::node {

rt::Task<std::vector<plus::SyncFolder>> Node::sync_folders() const {
  auto loading = rt::run_blocking(workers, [dir = sync_dir] { return sync::load_sync_folders(dir); });
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::vector<plus::SyncFolder>{};
  co_return std::move(*loaded);
}

rt::Task<NodeResult<void>> Node::set_sync_folders(std::vector<plus::SyncFolder> folders) {
  for (const auto& folder : folders) {
    if (!folder.path.is_absolute())
      co_return NodeError::feature_message(folder.path.string() + " is not an absolute path");
  }
  auto storing = rt::run_blocking(
      workers, [dir = sync_dir, folders = std::move(folders)] { return sync::save_sync_folders(dir, folders); });
  auto stored = co_await std::move(storing);
  if (!stored) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*stored) {
    const auto& e = stored->error();
    if (e.kind() == sync::SyncIoError::Kind::refusal) co_return NodeError::io_message(e.display());
    co_return NodeError::io(e.code());
  }
  co_return NodeResult<void>();
}

}  // namespace vhb::node
