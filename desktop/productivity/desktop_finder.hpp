#pragma once
// Finding this PC (slot 11 of PlatformServices): the alarm on a thread of its
// own and a desktop notice at the same time. It cannot tell where it is.
// Overlapping rings play at once; the finder's end stops those still
// playing and joins their threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feature/device_finder.hpp"
#include "productivity/find_alarm.hpp"
#include "productivity/mirrored_notifications.hpp"
#include "rt/worker_pool.hpp"
#include "shell_core/ui_lang.hpp"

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
  ~DesktopFinder() override;
  DesktopFinder(const DesktopFinder&) = delete;
  DesktopFinder& operator=(const DesktopFinder&) = delete;

  // True when the alarm started or the notice was shown. Does not wait for the alarm.
  rt::Task<bool> ring(std::uint32_t seconds, std::optional<std::string> message) override;
  rt::Task<feature::LocateResult> locate() override;

 private:
  struct Ring {
    std::thread thread;  // "vhb-find-ring"
    std::shared_ptr<AlarmStop> stop;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Starts the alarm's thread, after joining those whose alarm has ended;
  // false when no thread could be made.
  bool start_ring(std::uint32_t seconds);

  rt::WorkerPool workers_;
  std::mutex rings_mutex_;
  std::vector<Ring> rings_;  // guarded by rings_mutex_
};

}  // namespace vhb::productivity
