/*
 * Loads and replaces the list of folders this device shares, with one rule check in front of the
 * write. Blocking functions do the disk work, and the coroutines run them on the worker pool.
 * Loading turns a failure into an empty list, while storing reports its errors. The rules are not
 * checked again on loading, so a listed folder may have vanished since it was stored.
 */
#include "node/shared_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "codec/codec.hpp"
#include "codec/text.hpp"
#include "node/node.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"

namespace vhb::node {

namespace fs = std::filesystem;

namespace {

bool follows_rules(const plus::SharedFolder& folder, std::span<const plus::SharedFolder> earlier) {
  const std::string& name = folder.name;
  // Trimming serves this test alone; the name is kept as given, so " Docs" and "Docs" are two
  // different names.
  if (codec::trim_white_space(name).empty()) return false;
  // size() counts bytes, not characters: 50 two-byte letters just fit, 51 make 102 bytes and are
  // refused.
  if (name.size() > kMaxSharedFolderNameBytes) return false;
  if (name.find_first_of("/:\\") != std::string::npos) return false;
  if (std::ranges::any_of(earlier, [&](const auto& e) { return e.name == name; })) return false;
  if (!folder.path.is_absolute()) return false;
  // With an error_code these calls report failure instead of throwing, so a path that cannot be
  // examined is refused like a missing one.
  std::error_code ec;
  const auto status = fs::status(folder.path, ec);  // links followed
  return !ec && fs::is_directory(status);
}

}  // namespace

std::vector<plus::SharedFolder> load_shared_folders(const fs::path& data_dir) {
  auto text = platform::read_file_contents(data_dir / kSharedFoldersFile);
  if (!text) return {};
  auto folders = codec::from_json<std::vector<plus::SharedFolder>>(*text);
  if (!folders) return {};
  return std::move(*folders);
}

NodeResult<void> check_shared_folders(const std::vector<plus::SharedFolder>& folders) {
  const std::span<const plus::SharedFolder> all(folders);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each entry is compared with those before it. For two folders named "Docs", the first sees an
    // empty span and passes, and the second is the one refused.
    if (!follows_rules(all[i], all.first(i))) {
      return NodeError::feature_message(fmt::format("cannot share {} as {}", all[i].path.string(), all[i].name));
    }
  }
  return {};
}

NodeResult<void> store_shared_folders(const fs::path& data_dir, const std::vector<plus::SharedFolder>& folders) {
  if (auto checked = check_shared_folders(folders); !checked) return checked.error();
  nlohmann::json value;
  if (auto written = codec::to_json_value(folders, value); !written) {
    return NodeError::feature_message(written.error().display());
  }
  const std::string text = value.dump(2);
  auto saved = platform::atomic_write(data_dir / kSharedFoldersFile, codec::as_bytes(text));
  if (!saved) return NodeError::io(saved.error());
  return {};
}

rt::Task<NodeResult<void>> Node::set_shared_folders(std::vector<plus::SharedFolder> folders) {
  auto storing = rt::run_blocking(
      workers, [dir = config.data_dir, folders = std::move(folders)] { return store_shared_folders(dir, folders); });
  auto stored = co_await std::move(storing);
  // No value from the pool becomes a cancelled error; otherwise the store's own result, a refusal
  // included, goes to the caller unchanged.
  if (!stored) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*stored);
}

// Both parameters are taken by value so that the coroutine's frame owns them while it is
// suspended.
rt::Task<std::vector<plus::SharedFolder>> load_shared_folders_on(rt::WorkerPool workers, fs::path data_dir) {
  auto loading = rt::run_blocking(workers, [dir = std::move(data_dir)] { return load_shared_folders(dir); });
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::vector<plus::SharedFolder>{};
  co_return std::move(*loaded);
}

rt::Task<std::vector<plus::SharedFolder>> Node::shared_folders() const {
  auto loading = load_shared_folders_on(workers, config.data_dir);
  co_return co_await std::move(loading);
}

}  // namespace vhb::node
