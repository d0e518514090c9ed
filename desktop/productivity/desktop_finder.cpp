#include "productivity/desktop_finder.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "codec/text.hpp"
#include "platform/desktop_notifier.hpp"
#include "productivity/find_alarm.hpp"

namespace vhb::productivity {

namespace {

constexpr std::string_view kFindAppName = "Vantler";

// Overlapping rings play at once; none is waited for or stopped early.
bool start_alarm_thread(std::uint32_t seconds) {
  try {
    std::thread([seconds] {
      pthread_setname_np(pthread_self(), "vhb-find-ring");
      play_find_alarm(seconds);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::uint32_t ring_seconds(std::uint32_t asked) {
  if (asked == 0) return 1;
  return asked > kMaxRingSeconds ? kMaxRingSeconds : asked;
}

NoticeTexts find_notice_texts(const std::optional<std::string>& message, shell::UiLang lang) {
  const shell::ShellText& text = shell::shell_text(lang);
  NoticeTexts notice{std::string(text.find_title), std::string(text.find_body)};
  if (message) {
    const std::string_view trimmed = codec::trim_white_space(*message);
    if (!trimmed.empty()) notice.title += ": " + std::string(trimmed);
  }
  return notice;
}

rt::Task<bool> DesktopFinder::ring(std::uint32_t seconds, std::optional<std::string> message) {
  const bool ringing = start_alarm_thread(ring_seconds(seconds));
  NoticeTexts notice = find_notice_texts(message, shell::current_ui_lang());
  auto showing = rt::run_blocking(workers_, [notice = std::move(notice)] {
    return platform::show_plain_notice(kFindAppName, notice.title, notice.body).has_value();
  });
  auto shown = co_await std::move(showing);
  co_return ringing || (shown && *shown);
}

rt::Task<feature::LocateResult> DesktopFinder::locate() {
  co_return feature::LocateResult(boost::system::in_place_error, std::string(kNoLocationOnThisPc));
}

}  // namespace vhb::productivity
