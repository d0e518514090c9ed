#pragma once
// The find-device alarm: three tones (1760, 1320 and 1760 Hz, 160 ms each)
// and a 450 ms pause, cycle after cycle while the ring's time has not
// passed, so the sound lasts to the end of the cycle that was playing.
#include <cstdint>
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

// Blocking: plays the alarm through "aplay" and waits for it. A machine
// without aplay or without a sound device stays silent; nothing is reported.
void play_find_alarm(std::uint32_t seconds);

}  // namespace vhb::productivity
