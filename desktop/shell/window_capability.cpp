/*
 * Decides whether a page's message may be acted on: its kind is looked up in a table, then the
 * page's address and, for shell operations, the window's label must fit, and a refusal carries the
 * text the page gets as its error.
 */
#include "shell/window_capability.hpp"

#include <array>

namespace vhb::shell {

namespace {

// The bridge's calls. The shell's operations among them are the ones the
// main window is granted; the program's commands need no grant.
struct BridgeOperation {
  std::string_view kind;
  bool shell_operation;
};

constexpr std::array<BridgeOperation, 5> kOperations{{
    {"invoke", false},
    {"listen", true},
    {"unlisten", true},
    {"poll", true},
    {"open", true},
}};

}  // namespace

bool is_local_content(std::string_view uri) {
  // The slash right after the origin keeps out a longer host that merely begins with the same
  // text; the size test comes first so that the index stays in range.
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
    if (op.shell_operation && window_label != kMainWindowLabel) {
      return Checked(boost::system::in_place_error,
                     "`" + std::string(kind) + "` is not allowed in window `" + std::string(window_label) + "`");
    }
    return {};
  }
  // A kind the table lacks is refused whatever the page or window.
  return Checked(boost::system::in_place_error, std::string("invalid message"));
}

}  // namespace vhb::shell
