#pragma once
// The desktop's link opener (slot 2 of PlatformServices): a link a peer pushed
// goes to the user's default browser.
#include "feature/platform_services.hpp"
#include "rt/task.hpp"

namespace vhb::node {

// Holds no state; shared by every caller. The start happens at once and is
// never waited for; the sender and the title play no part.
class BrowserLinkOpener final : public feature::LinkOpener {
 public:
  rt::Task<feature::ServiceResult> open(identity::DeviceInfo sender, std::string url,
                               std::optional<std::string> title) override;
};

}  // namespace vhb::node
