/*
 * Gives the window a lookup from request path to unpacked file; copies of the returned function
 * share one cache under its mutex.
 */
#include "shell/ui_assets.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "assets/embedded_assets.hpp"

namespace vhb::shell {

AssetSource embedded_ui_assets() {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, Asset, std::less<>> unpacked;
  };
  auto cache = std::make_shared<Cache>();
  return [cache](const std::string& path) -> const Asset* {
    const auto* file = assets::resolve_request(path);
    if (!file) return nullptr;
    std::lock_guard lock(cache->mutex);
    // Keyed by the resolved path, so requests that fall back to the same file share one entry.
    auto it = cache->unpacked.find(file->path);
    if (it == cache->unpacked.end()) {
      auto bytes = assets::unpack(*file);
      if (!bytes) return nullptr;
      it =
          cache->unpacked
              .emplace(std::string(file->path), Asset{std::string(assets::content_type(file->path)), std::move(*bytes)})
              .first;
    }
    // The pointer stays good after the lock is released: map nodes don't move and nothing is
    // erased.
    return &it->second;
  };
}

}  // namespace vhb::shell
