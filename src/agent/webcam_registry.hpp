#pragma once
// The camera sessions that the loopback webcam server can stream: each
// running session's newest-frame channel, and the stream tokens handed out
// for it. A session's tokens stop working when it is unregistered.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/frame_channel.hpp"
#include "rt/semaphore.hpp"

namespace vhb::agent {

// One JPEG, shared by every viewer of the frame without copies.
using SharedJpeg = std::shared_ptr<const std::vector<std::uint8_t>>;
using FrameSlotSender = rt::FrameSender<SharedJpeg>;
using FrameSlotReceiver = rt::FrameReceiver<SharedJpeg>;

class WebcamRegistry {
 public:
  // Creates the session's frame channel; the relay keeps the sending end.
  FrameSlotSender register_session(const std::string& session);
  // The channel leaves the registry and every token of the session goes.
  void unregister(const std::string& session);
  bool is_registered(const std::string& session) const;

  // A new token for a registered session; none when it is not registered.
  std::optional<std::string> mint_token(const std::string& session);
  // A receiver of the frames of the session a token names, if still registered.
  std::optional<FrameSlotReceiver> subscribe(const std::string& token) const;

  // Held while the loopback server is being started, so that at most one starts.
  rt::AsyncMutex server_start;
  // "127.0.0.1:<port>" while the server listens.
  std::optional<std::string> server_address() const;
  void set_server_address(std::optional<std::string> address);

 private:
  // The camera methods, the relays and the loopback server's connections all
  // run on the network thread: no lock.
  std::optional<std::string> server_address_;
  std::map<std::string, FrameSlotSender> frames_;
  std::map<std::string, std::string> tokens_;  // token -> session
};

}  // namespace vhb::agent
