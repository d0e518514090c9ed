#pragma once
// Desktop notifications of a Linux session through libnotify: the server
// that owns org.freedesktop.Notifications on the session bus shows them.
// Every call here blocks on the bus: callers run them on a worker pool, so
// the network thread never waits for a slow or hung notification server.
#include <boost/system/result.hpp>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

namespace vhb::platform {

using NoticeResult = boost::system::result<void, std::string>;

// Blocking (run it on a worker): true when the session bus answers and a
// notification server owns its name there. Never starts a bus of its own.
bool desktop_notifications_available();

// Blocking: a notice of three texts under `app_name`. The summary is plain
// text; the body is escaped, since servers read it as markup and a remote
// sender's "<b>" or "&" must show as written.
NoticeResult show_plain_notice(std::string_view app_name, const std::string& summary, const std::string& body);

// A button of a notice: `action` comes back when it is clicked.
struct NoticeButton {
  std::string action;
  std::string label;
};

// Makes libnotify's connection on the calling thread, whose main context then
// delivers every button click: call it on the thread that runs the main
// loop (the window's) before any notice with buttons is shown.
void prepare_notice_buttons();

// Blocking: a notice with buttons under `app_name`, the desktop entry named
// in the hint when one is given. A click on a button calls `on_click` with
// its action, a click on the notice itself with "show", on the main
// context of prepare_notice_buttons. The body is escaped as above.
NoticeResult show_notice_with_buttons(std::string_view app_name, const std::string& summary, const std::string& body,
                                      const std::vector<NoticeButton>& buttons, const std::string& desktop_entry,
                                      std::function<void(std::string)> on_click);

}  // namespace vhb::platform
