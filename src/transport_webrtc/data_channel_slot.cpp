#include "transport_webrtc/data_channel_slot.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace vhb::transport_webrtc {

rt::OneshotReceiver<std::shared_ptr<DataChannel>> first_data_channel(PeerConnection& peer) {
  auto [sender, receiver] = rt::oneshot<std::shared_ptr<DataChannel>>();
  auto slot = std::make_shared<std::pair<std::mutex, std::optional<rt::OneshotSender<std::shared_ptr<DataChannel>>>>>();
  slot->second.emplace(std::move(sender));
  peer.on_data_channel([slot](std::shared_ptr<DataChannel> channel) {
    std::optional<rt::OneshotSender<std::shared_ptr<DataChannel>>> s;
    {
      std::lock_guard lock(slot->first);
      s.swap(slot->second);
    }
    if (s) (void)s->send(std::move(channel));
  });
  return std::move(receiver);
}

}  // namespace vhb::transport_webrtc
