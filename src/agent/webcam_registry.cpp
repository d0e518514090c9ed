/*
 * Keeps two maps that work as a chain: a token leads to a session name, and the name leads to that
 * session's frame channel. A session is registered first, tokens are then minted for it, and a
 * viewer's token is resolved through both maps to a new receiver.
 */
#include "agent/webcam_registry.hpp"

#include <fmt/format.h>

#include "crypto/random.hpp"

namespace vhb::agent {

FrameSlotSender WebcamRegistry::register_session(const std::string& session) {
  FrameSlotSender sender;
  // Registering a name again replaces its channel. Tokens hold the name, so earlier ones lead new
  // viewers to the new channel.
  frames_.insert_or_assign(session, sender);
  return sender;
}

void WebcamRegistry::unregister(const std::string& session) {
  // Holds the sender until both maps are updated, so its destruction comes after the session's
  // tokens are gone.
  FrameSlotSender gone;
  auto it = frames_.find(session);
  if (it != frames_.end()) {
    gone = std::move(it->second);
    frames_.erase(it);
  }
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second == session; });
}

bool WebcamRegistry::is_registered(const std::string& session) const { return frames_.contains(session); }

std::optional<std::string> WebcamRegistry::mint_token(const std::string& session) {
  auto token = fmt::format("{:016x}{:016x}", crypto::random_u64(), crypto::random_u64());
  // The session cannot be unregistered between the check and the insertion,
  // so no token outlives its session.
  if (!frames_.contains(session)) return std::nullopt;
  tokens_.insert_or_assign(token, session);
  return token;
}

std::optional<FrameSlotReceiver> WebcamRegistry::subscribe(const std::string& token) const {
  auto named = tokens_.find(token);
  if (named == tokens_.end()) return std::nullopt;
  auto it = frames_.find(named->second);
  if (it == frames_.end()) return std::nullopt;
  return it->second.subscribe();
}

std::optional<std::string> WebcamRegistry::server_address() const { return server_address_; }

void WebcamRegistry::set_server_address(std::optional<std::string> address) { server_address_ = std::move(address); }

}  // namespace vhb::agent
