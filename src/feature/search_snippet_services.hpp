#pragma once
// The node's file index and snippet store behind the interfaces the
// hand-over handlers of search and snippets call.
#include <memory>

#include "feature/plus_services.hpp"

namespace vhb::plus {
class SearchIndex;
class SnippetStore;
}  // namespace vhb::plus

namespace vhb::feature {

std::shared_ptr<SearchIndex> search_index_service(std::shared_ptr<plus::SearchIndex> index);
std::shared_ptr<SnippetStore> snippet_store_service(std::shared_ptr<plus::SnippetStore> store);

}  // namespace vhb::feature
