// search and document_preview: files found by name and content in the
// shared folders of this device and of the connected devices, and what a
// local document shows.
#include <sys/stat.h>

#include "agent/method_table.hpp"
#include "agent/request_helpers.hpp"
#include "plus/document_text.hpp"
#include "plus/search_index.hpp"
#include "rt/spawn.hpp"

namespace vhb::agent {

namespace {

inline constexpr std::uint32_t kDefaultSearchHits = 20;
inline constexpr std::uint32_t kMostSearchHits = 50;
inline constexpr std::string_view kNotAFile = "not a file";

// The default applies before the cap: no limit gives 20, 30 stays 30, 200 becomes 50, and 0 stays
// 0.
std::uint32_t effective_limit(std::optional<std::uint32_t> asked) {
  return std::min(asked.value_or(kDefaultSearchHits), kMostSearchHits);
}

// This device's shared folders; a failed search gives no hits.
rt::Task<plus::SearchResults> search_here(std::shared_ptr<node::Node> node, std::string query, std::uint32_t limit) {
  auto loading = node->shared_folders();
  auto folders = co_await std::move(loading);
  // The index pointer, the folders and the query are captured by value, so the job on the pool
  // refers to nothing in this coroutine's frame.
  auto searching = rt::run_blocking(
      node->workers, [index = node->search_index, folders = std::move(folders), query = std::move(query), limit] {
        return plus::run_search_job(*index, folders, query, limit);
      });
  auto searched = co_await std::move(searching);
  if (!searched) co_return plus::SearchResults{};
  co_return std::move(*searched);
}

// Gives one block for each device searched, this device's own first. The local search is finished
// before the remote ones are started. A remote failure turns into a block with an error text, so
// one bad device does not cost the caller the other results.
rt::Task<std::vector<DeviceSearchResult>> search_all_devices(std::shared_ptr<Agent> agent, std::string query,
                                                             std::uint32_t limit) {
  const auto& own = agent->node->identity->info;
  std::vector<DeviceSearchResult> blocks;
  auto searching_here = search_here(agent->node, query, limit);
  auto here = co_await std::move(searching_here);
  blocks.push_back({own.device_id, own.device_name, true, std::move(here), std::nullopt});

  // The search function may be held by tasks that outlive this call, so it must not keep the node
  // alive. It locks the weak pointer when it runs and answers "shutting down" if the node has
  // gone.
  std::weak_ptr<node::Node> weak = agent->node;
  DeviceSearch search = [weak](
                            identity::DeviceId device, std::string text,
                            std::uint32_t wanted) -> rt::Task<boost::system::result<plus::SearchResults, std::string>> {
    auto node = weak.lock();
    if (!node) co_return std::string("shutting down");
    auto searching = node->search_device(device, std::move(text), wanted);
    auto found = co_await std::move(searching);
    if (!found) co_return found.error().display();
    co_return std::move(*found);
  };
  // Every connected device at once, each within its own deadline.
  std::vector<std::pair<DeviceSearchResult, rt::TaskHandle<DeviceSearchResult>>> running;
  // Devices that are blocked or not connected get no block at all, not even an error one.
  for (const auto& [device, state] : agent->node->trusted_devices_with_state()) {
    if (state != connection::ConnectionState::Connected || device.blocked) continue;
    // Prepared before the task starts, because a task that fails to deliver a result leaves
    // nothing to build a block from. It stands in for that result in the loop below.
    DeviceSearchResult failed{device.info.device_id, device.display_name, false, std::nullopt, "search failed"};
    running.emplace_back(std::move(failed), rt::spawn(agent->node->executor,
                                                      search_device_with_timeout(search, device.info.device_id,
                                                                                 device.display_name, query, limit)));
  }
  // Joined in the order they were started, not in the order they finish, so the blocks follow the
  // trusted device list. The tasks are already running, so a slow first device does not hold back
  // the work of the others.
  for (auto& [failed, task] : running) {
    auto joining = task.join();
    auto result = co_await std::move(joining);
    blocks.push_back(result ? std::move(*result) : std::move(failed));
  }
  co_return blocks;
}

// Without a device the reply holds the blocks of search_all_devices; with one it holds that
// device's results alone. There a failed search refuses the whole request instead of becoming an
// error block.
rt::Task<TextResult<SearchReply>> search(std::shared_ptr<Agent> agent, req::Search params) {
  const auto limit = effective_limit(params.limit);
  if (!params.device) {
    auto searching = search_all_devices(agent, std::move(params.query), limit);
    auto blocks = co_await std::move(searching);
    co_return reply(SearchReply{std::move(blocks)});
  }
  auto device = agent->resolve_device(*params.device);
  if (!device) co_return refuse<SearchReply>(device.error());
  auto searching = agent->node->search_device(*device, std::move(params.query), limit);
  auto results = co_await std::move(searching);
  if (!results) co_return refuse<SearchReply>(results.error().display());
  co_return reply(SearchReply{std::move(*results)});
}

// A relative path is refused before the disk is touched. stat follows symbolic links, so a link to
// a regular file passes, while a folder, a device node or a missing path does not. It can block,
// so call it on the pool.
bool is_absolute_regular_file(const std::string& path) {
  struct stat st {};
  return std::filesystem::path(path).is_absolute() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

rt::Task<TextResult<plus::PreviewContent>> document_preview(std::shared_ptr<Agent> agent, req::DocumentPreview params) {
  // Documents are looked up, read and unpacked whole: never on the network thread.
  auto building = rt::run_blocking(agent->node->workers, [path = std::move(params.path)] {
    if (!is_absolute_regular_file(path)) return refuse<plus::PreviewContent>(std::string(kNotAFile));
    return reply(plus::build_document_preview(path, plus::kPreviewChars));
  });
  auto built = co_await std::move(building);
  // Two results are nested here: the outer one tells whether the job ran, the inner one is the
  // job's own answer, with "not a file" among its refusals, and is passed on unchanged.
  if (!built) co_return refuse<plus::PreviewContent>("the preview was cancelled");
  co_return std::move(*built);
}

}  // namespace

void add_search_methods(MethodTable& table) {
  table.set<req::Search>(search);
  table.set<req::DocumentPreview>(document_preview);
}

}  // namespace vhb::agent
