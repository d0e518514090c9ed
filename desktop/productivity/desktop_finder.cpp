/*
 * Makes this PC findable by sound and by a notice. A ring starts the alarm's thread first, then
 * shows the notice on the worker pool, and waits for the notice alone. Each alarm thread shares a
 * stop handle and an ended flag with its entry in the list; through them a later ring joins the
 * finished threads and the destructor ends the rest.
 */
#include "productivity/desktop_finder.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "codec/text.hpp"
#include "platform/desktop_notifier.hpp"

namespace vhb::productivity {

namespace {

constexpr std::string_view kFindAppName = "Vantler";

}  // namespace

DesktopFinder::~DesktopFinder() {
  std::vector<Ring> rings;
  {
    std::lock_guard lock(rings_mutex_);
    rings = std::move(rings_);
  }
  // Every alarm is told to stop before the first join, so that they wind down together rather than
  // one after another.
  for (auto& r : rings) r.stop->stop();
  for (auto& r : rings) r.thread.join();
}

bool DesktopFinder::start_ring(std::uint32_t seconds) {
  std::lock_guard lock(rings_mutex_);
  std::erase_if(rings_, [](Ring& r) {
    // The flag is set as the thread's last step, so the join below hardly waits while the lock is
    // held.
    if (!r.ended->load()) return false;
    r.thread.join();
    return true;
  });
  Ring ring{{}, std::make_shared<AlarmStop>(), std::make_shared<std::atomic<bool>>(false)};
  try {
    // The thread takes its own shared pointers, because the Ring itself moves into the vector and
    // moves again when that grows.
    ring.thread = std::thread([seconds, stop = ring.stop, ended = ring.ended] {
      pthread_setname_np(pthread_self(), "vhb-find-ring");
      play_find_alarm(seconds, stop.get());
      ended->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Stored only once its thread exists, so each join on an entry has a thread to wait for.
  rings_.push_back(std::move(ring));
  return true;
}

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
  // True says only that the thread began; a missing player or sound device does not show here.
  const bool ringing = start_ring(ring_seconds(seconds));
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
