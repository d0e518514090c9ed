#include "node/browser_link_opener.hpp"

#include "url/browser_opener.hpp"

namespace vhb::node {

rt::Task<feature::ServiceResult> BrowserLinkOpener::open(identity::DeviceInfo, std::string url,
                                                         std::optional<std::string>) {
  co_return url::open_link_in_browser(url);
}

}  // namespace vhb::node
