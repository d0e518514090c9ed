#pragma once
// The one error of the local IPC layer: the endpoint, the server and the
// client all fail with it, and its display texts are what users and SDKs see.
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::ipc {

class IpcError : public error::Shape<IpcError> {
 public:
  enum class Kind : std::uint8_t {
    not_running,
    already_running,
    auth_failed,
    endpoint_unverified,
    io,
    protocol,
    agent
  };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::not_running, "agent is not running"},
      {Kind::already_running, "another agent is already running"},
      {Kind::auth_failed, "authentication with the agent failed"},
      {Kind::endpoint_unverified,
       "the agent endpoint could not prove its identity (another program may be impersonating the agent, or an "
       "older agent is still running \u2014 restart the app)"},
      {Kind::io, "io: {}"},
      {Kind::protocol, "protocol: {}"},
      {Kind::agent, "{}"},  // the agent's own text, unchanged
  };

  static IpcError not_running();
  static IpcError already_running();
  static IpcError auth_failed();
  static IpcError endpoint_unverified();
  // The system's text.
  static IpcError io(const std::error_code& error);
  // "<what>: <the system's text>", for errors that must name a path.
  static IpcError io(std::string_view what, const std::error_code& error);
  // The stream's own refusals ("line too long").
  static IpcError io_text(std::string_view text);
  static IpcError protocol(std::string_view text);
  static IpcError agent(std::string_view text);
};

}  // namespace vhb::ipc
