#pragma once
// Two features that act on this device when it is out of its owner's reach:
// find_device rings an alarm and reports where the device is, lock_screen
// locks its screen. One request per stream.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feature/feature_call.hpp"
#include "feature/location.hpp"
#include "rt/task.hpp"

namespace vhb::platform {
class ScreenLocker;
}

namespace vhb::feature {

class DeviceFinder;

inline constexpr std::uint32_t kDefaultRingSecs = 30;
inline constexpr std::uint32_t kMinRingSecs = 5;
inline constexpr std::uint32_t kMaxRingSecs = 120;
// Characters of a find message kept for the alarm.
inline constexpr std::size_t kMaxFindMessageChars = 200;

inline constexpr std::string_view kCannotRingNote = "this device cannot ring";
inline constexpr std::string_view kInvalidLocationNote = "invalid location from the OS";
inline constexpr std::string_view kScreenLockedReason = "locked from another device";
inline constexpr std::string_view kNoScreenLockText = "no screen lock";
// The feature_refused reason on this device when its screen locker failed,
// before the locker's own words.
inline constexpr std::string_view kCouldNotLockPrefix = "could not lock: ";

// The ring time asked for, within 5..120 s; none asks for 30 s.
std::uint32_t ring_secs_to_use(std::optional<std::uint32_t> asked);
// The message as the alarm shows it: control characters (C0, DEL, C1) dropped,
// at most 200 characters kept; none when nothing but white space is left.
std::optional<std::string> clean_find_message(const std::optional<std::string>& message);
// A position that can be on the Earth, with a finite, non-negative accuracy.
bool is_plausible_location(const Location& location);

// Serves one find_device stream with `service`: reads the request, rings
// and locates as asked, answers with what worked and notes on what did not.
rt::Task<void> serve_find_device_stream(FeatureCall& call, DeviceFinder& finder);
// Serves one lock_screen stream with `locker`.
rt::Task<void> serve_lock_screen_stream(FeatureCall& call, platform::ScreenLocker& locker);

// The same with the context's providers: the dispatcher's entries.
rt::Task<void> serve_find_device(FeatureCall& call);
rt::Task<void> serve_lock_screen(FeatureCall& call);

}  // namespace vhb::feature
