/*
 * Runs the browser launcher on the opener's own single-thread pool, so links are opened one at a
 * time and the awaiting caller's thread stays free.
 */
#include "node/browser_link_opener.hpp"

#include "url/browser_opener.hpp"

namespace vhb::node {

rt::Task<feature::ServiceResult> BrowserLinkOpener::open(identity::DeviceInfo, std::string url,
                                                         std::optional<std::string>) {
  auto opening = rt::run_blocking(pool_, [url = std::move(url)] { return url::open_link_in_browser(url); });
  auto opened = co_await std::move(opening);
  // The outer result is empty when the pool gave no answer; the launcher's own success or failure
  // is inside it.
  if (!opened) co_return feature::ServiceResult(boost::system::in_place_error, "the node is shutting down");
  co_return std::move(*opened);
}

}  // namespace vhb::node
