/*
 * Each factory fixes the error's kind at compile time and passes along the text, if any, that
 * fills the "{}" of that kind's entry in kTexts.
 */
#include "ipc/ipc_error.hpp"

namespace vhb::ipc {

IpcError IpcError::not_running() { return make<Kind::not_running>(); }
IpcError IpcError::already_running() { return make<Kind::already_running>(); }
IpcError IpcError::auth_failed() { return make<Kind::auth_failed>(); }
IpcError IpcError::endpoint_unverified() { return make<Kind::endpoint_unverified>(); }
IpcError IpcError::io(const std::error_code& error) { return make<Kind::io>(error.message()); }
// Same kind as a system error, so "line too long" displays as "io: line too long" and the kind
// alone can't tell the two apart.
IpcError IpcError::io_text(std::string_view text) { return make<Kind::io>(text); }
IpcError IpcError::protocol(std::string_view text) { return make<Kind::protocol>(text); }
IpcError IpcError::agent(std::string_view text) { return make<Kind::agent>(text); }

IpcError IpcError::io(std::string_view what, const std::error_code& error) {
  // The io entry has a single "{}", so both parts are joined first: "bind" with "Permission
  // denied" displays as "io: bind: Permission denied".
  return make<Kind::io>(fmt::format("{}: {}", what, error.message()));
}

}  // namespace vhb::ipc
