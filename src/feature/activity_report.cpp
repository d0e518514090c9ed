/*
 * Each function binds a context and a peer into a callable that emits one event per call; copies
 * of the report share the context and keep it alive.
 */
#include "feature/activity_report.hpp"

#include <utility>

#include "feature/feature_context.hpp"

namespace vhb::feature {

ActivityReport report_remote_input_active(std::shared_ptr<const FeatureContext> ctx, identity::DeviceId peer) {
  return [ctx = std::move(ctx), peer](bool active) { ctx->emit(RemoteInputActive{peer, active}); };
}

ActivityReport report_camera_active(std::shared_ptr<const FeatureContext> ctx, identity::DeviceId peer) {
  return [ctx = std::move(ctx), peer](bool active) { ctx->emit(CameraActive{peer, active}); };
}

}  // namespace vhb::feature
