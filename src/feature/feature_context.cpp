/*
 * Both callbacks may be unset, and calling an empty std::function throws, so each is tested before
 * use.
 */
#include "feature/feature_context.hpp"

#include <utility>

namespace vhb::feature {

void FeatureContext::emit(FeatureEvent event) const {
  if (events) events(std::move(event));
}

rt::Task<std::vector<plus::SharedFolder>> FeatureContext::shared_folders() const {
  if (!shared_folder_source) co_return std::vector<plus::SharedFolder>{};
  auto loading = shared_folder_source();
  co_return co_await std::move(loading);
}

}  // namespace vhb::feature
