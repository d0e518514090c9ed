#include "agent/webcam_registry.hpp"

#include <fmt/format.h>

#include "crypto/random.hpp"

namespace vhb::agent {

FrameSlotSender WebcamRegistry::register_session(const std::string& session) {
  FrameSlotSender sender;
  std::lock_guard lock(frames_mutex_);
  frames_.insert_or_assign(session, sender);
  return sender;
}

void WebcamRegistry::unregister(const std::string& session) {
  FrameSlotSender gone;
  {
    std::lock_guard lock(frames_mutex_);
    auto it = frames_.find(session);
    if (it != frames_.end()) {
      gone = std::move(it->second);
      frames_.erase(it);
    }
  }
  std::lock_guard lock(tokens_mutex_);
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second == session; });
}

bool WebcamRegistry::is_registered(const std::string& session) const {
  std::lock_guard lock(frames_mutex_);
  return frames_.contains(session);
}

std::optional<std::string> WebcamRegistry::mint_token(const std::string& session) {
  auto token = fmt::format("{:016x}{:016x}", crypto::random_u64(), crypto::random_u64());
  // The session cannot be unregistered between the check and the insertion,
  // so no token outlives its session.
  std::lock_guard frames_lock(frames_mutex_);
  if (!frames_.contains(session)) return std::nullopt;
  std::lock_guard tokens_lock(tokens_mutex_);
  tokens_.insert_or_assign(token, session);
  return token;
}

std::optional<FrameSlotReceiver> WebcamRegistry::subscribe(const std::string& token) const {
  std::string session;
  {
    std::lock_guard lock(tokens_mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    session = it->second;
  }
  std::lock_guard lock(frames_mutex_);
  auto it = frames_.find(session);
  if (it == frames_.end()) return std::nullopt;
  return it->second.subscribe();
}

std::optional<std::string> WebcamRegistry::server_address() const {
  std::lock_guard lock(server_mutex_);
  return server_address_;
}

void WebcamRegistry::set_server_address(std::optional<std::string> address) {
  std::lock_guard lock(server_mutex_);
  server_address_ = std::move(address);
}

}  // namespace vhb::agent
