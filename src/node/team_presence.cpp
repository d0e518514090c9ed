#include "node/team_presence.hpp"

#include "feature/extended_error.hpp"
#include "node/node.hpp"
#include "presence/presence_lock.hpp"

namespace vhb::node {

rt::Task<NodeResult<void>> set_presence_lock(std::shared_ptr<Node> node, std::optional<PresenceLockSetting> setting) {
  std::optional<presence::PresenceLock> stored;
  if (setting) {
    if (!node->trust.get(setting->device)) {
      co_return NodeError::unknown_device(identity::encode_device_id(setting->device));
    }
    if (setting->grace_secs < kMinPresenceGraceSecs || setting->grace_secs > kMaxPresenceGraceSecs) {
      co_return NodeError::feature_message(std::string(kGraceRangeText));
    }
    auto locker = node->services.screen_locker;
    if (!locker->can_lock()) {
      co_return NodeError::feature(feature::ExtendedError::not_available(std::string(kCannotLockOwnScreenText)));
    }
    stored = presence::PresenceLock{setting->device, setting->grace_secs};
  }
  auto saving = rt::run_blocking(node->workers, [dir = node->config.data_dir, stored] {
    return presence::save_presence_lock(dir, stored);
  });
  auto saved = co_await std::move(saving);
  if (!saved) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  if (!*saved) co_return NodeError::io(saved->error());
  node->presence_generation->fetch_add(1);
  co_return NodeResult<void>();
}

}  // namespace vhb::node
