/*
 * Adapts the plus file index and snippet store to the interfaces the features call. Each wrapper
 * shares ownership of its object and forwards on the caller's thread, adding no locking of its
 * own, so concurrent calls rely on the wrapped object.
 */
#include "feature/search_snippet_services.hpp"

#include "plus/search_index.hpp"
#include "plus/snippet_store.hpp"

namespace vhb::feature {
namespace {

class IndexService final : public SearchIndex {
 public:
  explicit IndexService(std::shared_ptr<plus::SearchIndex> index) : index_(std::move(index)) {}
  IndexRefresh refresh(const std::vector<plus::SharedFolder>& folders) override {
    const auto refreshed = index_->refresh(folders);
    // Filled by position: the count first, then the flag, as IndexRefresh declares them.
    return {refreshed.indexed, refreshed.truncated};
  }
  std::vector<plus::Hit> query(std::string_view text, std::uint32_t limit, std::uint64_t now) override {
    return index_->query(text, limit, now);
  }

 private:
  std::shared_ptr<plus::SearchIndex> index_;
};

class StoreService final : public SnippetStore {
 public:
  explicit StoreService(std::shared_ptr<plus::SnippetStore> store) : store_(std::move(store)) {}
  boost::system::result<std::uint64_t, std::error_code> merge(std::vector<plus::Snippet> received) override {
    auto changed = store_->merge(std::move(received));
    // The interface can carry only an error_code, so the store's error is reduced to that.
    if (!changed) return changed.error().io_error();
    return *changed;
  }
  std::vector<plus::Snippet> snapshot() const override { return store_->snapshot(); }

 private:
  std::shared_ptr<plus::SnippetStore> store_;
};

}  // namespace

// The pointer must not be null: it is stored unchecked and dereferenced on the first call.
std::shared_ptr<SearchIndex> search_index_service(std::shared_ptr<plus::SearchIndex> index) {
  return std::make_shared<IndexService>(std::move(index));
}

std::shared_ptr<SnippetStore> snippet_store_service(std::shared_ptr<plus::SnippetStore> store) {
  return std::make_shared<StoreService>(std::move(store));
}

}  // namespace vhb::feature
