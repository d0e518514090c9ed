#pragma once
// Steps of a sync at which a test can have this process end itself with
// SIGKILL, to check what a crash there leaves on disk. The test names the
// step, and optionally its n-th passing, in VHB_SYNC_CRASH_AT ("placed:2");
// builds without tests ignore it.
#include <string_view>

namespace vhb::sync {

// The manifest has been sent (side a) or read (side b), no plan yet.
inline constexpr std::string_view kCrashAfterManifest = "manifest";
// The first chunk of a file has been sent or written.
inline constexpr std::string_view kCrashMidFile = "mid-file";
// A received file has been put in place.
inline constexpr std::string_view kCrashPlaced = "placed";
// Both SyncDone messages have passed; the base record is not saved yet.
inline constexpr std::string_view kCrashBeforeBase = "before-base";

void crash_point(std::string_view step);

}  // namespace vhb::sync
