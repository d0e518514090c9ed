#pragma once
// The reports of the features that act on this device for a while (remote
// input, the camera): each start and each end becomes one event.
#include <functional>
#include <memory>

#include "identity/device_id.hpp"

namespace vhb::feature {

struct FeatureContext;

using ActivityReport = std::function<void(bool active)>;

// remote_input_active / camera_active {from: peer, active}; each holds the context.
ActivityReport report_remote_input_active(std::shared_ptr<const FeatureContext> ctx, identity::DeviceId peer);
ActivityReport report_camera_active(std::shared_ptr<const FeatureContext> ctx, identity::DeviceId peer);

}  // namespace vhb::feature
