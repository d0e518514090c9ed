#pragma once
// Finding this PC (slot 11 of PlatformServices): the alarm on a thread of its
// own and a desktop notice at the same time. It cannot tell where it is.
#include <cstdint>
#include <optional>
#include <string>

#include "feature/device_finder.hpp"
#include "productivity/desktop_notifier.hpp"
#include "rt/worker_pool.hpp"
#include "shell/ui_lang.hpp"

namespace vhb::productivity {

inline constexpr std::string_view kNoLocationOnThisPc = "location is not available on this PC";
inline constexpr std::uint32_t kMaxRingSeconds = 120;

// 0 rings for one second, more than two minutes for two.
std::uint32_t ring_seconds(std::uint32_t asked);

// The notice: the find title, ": " and the message when the message holds
// more than white space; the find body.
NoticeTexts find_notice_texts(const std::optional<std::string>& message, shell::UiLang lang);

class DesktopFinder final : public feature::DeviceFinder {
 public:
  explicit DesktopFinder(rt::WorkerPool workers) : workers_(std::move(workers)) {}
  // True when the alarm started or the notice was shown. Does not wait for the alarm.
  rt::Task<bool> ring(std::uint32_t seconds, std::optional<std::string> message) override;
  rt::Task<feature::LocateResult> locate() override;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::productivity
