/*
 * Decides whether a page may make a given bridge call. The kind is looked up first, then the
 * page's address is tested, and the window's grants are consulted last, so the error text names
 * the first rule that failed.
 */
#include "shell_core/window_capability.hpp"

#include <array>

#include "config/app_context.hpp"

namespace vhb::shell {

namespace {

// The bridge's calls, each with the shell operation of the window's grants
// it is; the program's commands (invoke) need no grant.
struct BridgeOperation {
  std::string_view kind;
  std::string_view operation;
};

// The empty operation marks a call that skips the grant check but not the address check.
constexpr std::array<BridgeOperation, 4> kOperations{{
    {"invoke", {}},
    {"listen", "event.listen"},
    {"unlisten", "event.unlisten"},
    {"open", "dialog.open"},
}};

}  // namespace

bool is_local_content(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

boost::system::result<void, std::string> check_bridge_call(std::string_view window_label, std::string_view page_uri,
                                                           std::string_view kind) {
  using Checked = boost::system::result<void, std::string>;
  for (const auto& op : kOperations) {
    if (op.kind != kind) continue;
    if (!is_local_content(page_uri)) {
      return Checked(boost::system::in_place_error, "`" + std::string(kind) + "` is not allowed for remote content");
    }
    if (!op.operation.empty() && !config::may_call(window_label, true, op.operation)) {
      return Checked(boost::system::in_place_error,
                     "`" + std::string(kind) + "` is not allowed in window `" + std::string(window_label) + "`");
    }
    return {};
  }
  return Checked(boost::system::in_place_error, std::string("invalid message"));
}

}  // namespace vhb::shell
