#pragma once
// The desktop's link opener (slot 2 of PlatformServices): a link a peer pushed
// goes to the user's default browser.
#include "feature/platform_services.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

// Shared by every caller. The browser is started on a thread of the
// opener's own and watched for a moment, so that an opener that finds no
// browser fails the request (the sender is told) instead of passing for
// done; the sender and the title play no part.
class BrowserLinkOpener final : public feature::LinkOpener {
 public:
  rt::Task<feature::ServiceResult> open(identity::DeviceInfo sender, std::string url,
                                        std::optional<std::string> title) override;

 private:
  rt::WorkerPool pool_{1};
};

}  // namespace vhb::node
