// The sending half of a folder sync: the files of the plan, readied on the
// pool ahead of the wire.
#include "sync/sync_exchange.hpp"

#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <utility>

#include "rt/spawn.hpp"
#include "sync/folder_scan.hpp"
#include "sync/exchange_steps.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using session::ExtendedError;
using session::ExtendedResult;
using session::SessionStream;

namespace {

// How many files a sending loop readies ahead, and the bytes of their first chunks.
constexpr std::size_t kFilesAhead = 32;
constexpr std::uint64_t kBytesAhead = 8 * 1024 * 1024;

// The next file of a sending loop: resolved, opened and its first chunk read.
struct NextFile {
  std::optional<fs::path> path;
  PreparedBlob blob;
};
using NextFileCall = rt::TaskHandle<rt::BlockingResult<NextFile>>;

NextFileCall start_next_file(const rt::Executor& ex, const SyncContext& ctx, fs::path root, std::string name) {
  auto call = rt::run_blocking(
      ctx.pool,
      [root, name] {
        NextFile next;
        next.path = resolve_sync_path(root, name);
        if (next.path) next.blob = prepare_blob(*next.path);
        return next;
      },
      ctx.cancel);
  return rt::spawn(ex, std::move(call), false);
}

rt::Task<std::optional<NextFile>> next_file(NextFileCall call) {
  auto joining = call.join();
  auto joined = co_await std::move(joining);
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

// Sends one file of the plan, readied on the pool.
rt::Task<ExtendedResult<void>> send_plan_file(SessionStream& stream, std::string name, std::optional<NextFile> next,
                                              const Manifest& manifest, SyncStats& stats, const SyncContext& ctx) {
  const auto entry = manifest.find(name);
  if (entry == manifest.end()) co_return ExtendedError::failed(name + " disappeared");
  if (!next) co_return task_failed();
  if (!next->path) co_return ExtendedError::failed(name + " disappeared");
  BlobStart start{name, entry->second.size, entry->second.mtime, entry->second.hash};
  auto sending = send_prepared_blob(stream, std::move(start), std::move(next->blob), ctx.io());
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.error();
  ++stats.sent;
  stats.bytes += entry->second.size;
  co_return ExtendedResult<void>();
}

}  // namespace

rt::Task<ExtendedResult<void>> send_plan_files(SessionStream& stream, fs::path root,
                                               const std::vector<std::string>& names, const Manifest& manifest,
                                               SyncStats& stats, const SyncContext& ctx) {
  // The next files are readied on the pool while this one is on the wire:
  // a small file's send takes less than one call on the pool, so readying
  // one file ahead made each file wait for its own call. Each readied file
  // holds its descriptor and its first chunk, hence the bounds.
  const auto ex = co_await boost::asio::this_coro::executor;
  std::deque<std::pair<NextFileCall, std::uint64_t>> ahead;  // the call, the chunk bytes it reads
  std::uint64_t ahead_bytes = 0;
  std::size_t next = 0;
  const auto ready_more = [&] {
    while (next < names.size() && ahead.size() < kFilesAhead && ahead_bytes < kBytesAhead) {
      const auto entry = manifest.find(names[next]);
      const std::uint64_t bytes =
          entry == manifest.end() ? 0 : std::min<std::uint64_t>(entry->second.size, kBlobChunkSize);
      ahead.emplace_back(start_next_file(ex, ctx, root, names[next]), bytes);
      ahead_bytes += bytes;
      ++next;
    }
  };
  ExtendedResult<void> outcome;
  for (std::size_t i = 0; i < names.size() && outcome; ++i) {
    ready_more();
    auto [call, bytes] = std::move(ahead.front());
    ahead.pop_front();
    ahead_bytes -= bytes;
    auto readying = next_file(std::move(call));
    auto ready = co_await std::move(readying);
    ready_more();
    auto sending = send_plan_file(stream, names[i], std::move(ready), manifest, stats, ctx);
    outcome = co_await std::move(sending);
  }
  for (auto& [call, bytes] : ahead) {
    auto dropping = next_file(std::move(call));
    (void)co_await std::move(dropping);
  }
  co_return outcome;
}

}  // namespace vhb::sync
