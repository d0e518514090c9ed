/*
 * Serves folder sync and photo backup by giving the sync library a context built for each stream.
 * Both contexts carry the worker pool, the name check, the cancellation token and the limit from
 * sync_receive_limit, so the two exchanges obey the same policy.
 */
#include "feature/sync_exchanges.hpp"

#include <algorithm>
#include <utility>

#include "sync/backup_exchange.hpp"

namespace vhb::feature {

namespace fs = std::filesystem;

std::uint64_t sync_receive_limit(const policy::SharedPolicy& policy) {
  const auto organisation = policy.read([](const policy::Policy& p) { return p.max_file_bytes; });
  // Without an organisation limit the library's maximum stands; a policy of 20 GiB still yields 16
  // GiB, one of 1 GiB yields 1 GiB.
  return std::min(sync::kMaxBlobSize, organisation.value_or(sync::kMaxBlobSize));
}

sync::SyncContext folder_sync_context(rt::WorkerPool workers, fs::path state_dir, const policy::SharedPolicy& policy,
                                      rt::CancellationToken cancel, FileNameCheck check) {
  sync::SyncContext ctx{{std::move(workers), std::move(check)}, std::move(state_dir)};
  // Read once, while the context is built: a policy replaced later applies to the next exchange,
  // not to this one.
  ctx.max_file_size = sync_receive_limit(policy);
  ctx.cancel = std::move(cancel);
  return ctx;
}

rt::Task<session::ExtendedResult<sync::SyncStats>> SyncExchanges::serve_folder_sync(session::SessionStream stream,
                                                                                    identity::DeviceInfo peer,
                                                                                    fs::path state_dir,
                                                                                    FileNameCheck file_check) {
  // The members are copied, not moved, because this object goes on to serve further streams.
  auto ctx = folder_sync_context(workers_, std::move(state_dir), policy_, cancel_, std::move(file_check));
  auto serving = sync::serve_folder_sync(std::move(stream), peer.device_id, std::move(ctx));
  co_return co_await std::move(serving);
}

rt::Task<session::ExtendedResult<sync::BackupResult>> SyncExchanges::serve_photo_backup(session::SessionStream stream,
                                                                                        identity::DeviceInfo peer,
                                                                                        fs::path backup_dir,
                                                                                        FileNameCheck file_check) {
  sync::BackupContext ctx{workers_, std::move(file_check), sync_receive_limit(policy_), cancel_};
  auto serving = sync::serve_photo_backup(std::move(stream), std::move(peer), std::move(backup_dir), std::move(ctx));
  co_return co_await std::move(serving);
}

}  // namespace vhb::feature
