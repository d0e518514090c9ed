#pragma once
// The one error of the local IPC layer: the endpoint, the server and the
// client all fail with it, and its display texts are what users and SDKs see.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::ipc {

class IpcError {
 public:
  enum class Kind : std::uint8_t { not_running, already_running, auth_failed, endpoint_unverified, io, protocol, agent };

  IpcError() = default;
  static IpcError not_running() { return {Kind::not_running, "agent is not running"}; }
  static IpcError already_running() { return {Kind::already_running, "another agent is already running"}; }
  static IpcError auth_failed() { return {Kind::auth_failed, "authentication with the agent failed"}; }
  static IpcError endpoint_unverified();
  // "io: <the system's text>"
  static IpcError io(const std::error_code& error);
  // "io: <what>: <the system's text>", for errors that must name a path.
  static IpcError io(std::string_view what, const std::error_code& error);
  // "io: <text>", for the stream's own refusals ("line too long").
  static IpcError io_text(std::string_view text) { return {Kind::io, "io: " + std::string(text)}; }
  // "protocol: <text>"
  static IpcError protocol(std::string_view text) { return {Kind::protocol, "protocol: " + std::string(text)}; }
  // The agent's own text, unchanged.
  static IpcError agent(std::string text) { return {Kind::agent, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& display() const { return text_; }
  bool operator==(const IpcError&) const = default;

 private:
  IpcError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::not_running;
  std::string text_;
};

}  // namespace vhb::ipc

template <>
struct fmt::formatter<vhb::ipc::IpcError> : fmt::formatter<std::string_view> {
  auto format(const vhb::ipc::IpcError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
