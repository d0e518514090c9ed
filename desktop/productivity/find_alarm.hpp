#pragma once
// The find-device alarm: three tones (1760, 1320 and 1760 Hz, 160 ms each)
// and a 450 ms pause, cycle after cycle while the ring's time has not
// passed, so the sound lasts to the end of the cycle that was playing.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vhb::productivity {

inline constexpr std::uint32_t kAlarmSampleRate = 48'000;
// 160 ms tones and the pause, in samples.
inline constexpr std::size_t kAlarmToneSamples = kAlarmSampleRate * 160 / 1000;
inline constexpr std::size_t kAlarmPauseSamples = kAlarmSampleRate * 450 / 1000;
inline constexpr std::size_t kAlarmCycleSamples = 3 * kAlarmToneSamples + kAlarmPauseSamples;

// The whole alarm for `seconds` as signed 16-bit mono samples at 48 kHz:
// the whole cycles that start before the end.
std::vector<std::int16_t> find_alarm_samples(std::uint32_t seconds);

// aplay's arguments for those samples on standard input.
std::vector<std::string> find_alarm_player_arguments();

// Ends an alarm early, from any thread: the player that runs is stopped, and
// one that has not started yet never starts.
class AlarmStop {
 public:
  void stop();

 private:
  friend void play_find_alarm(std::uint32_t seconds, AlarmStop* stop);
  std::mutex mutex_;
  pid_t player_ = -1;  // guarded by mutex_; running and not yet reaped
  bool stopped_ = false;
};

// Blocking: plays the alarm through "aplay" and waits for it, or for `stop`.
// A machine without aplay or without a sound device stays silent; nothing is
// reported.
void play_find_alarm(std::uint32_t seconds, AlarmStop* stop = nullptr);

}  // namespace vhb::productivity
