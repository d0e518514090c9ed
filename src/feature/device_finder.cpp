/*
 * Two finders whose coroutines await nothing: one gives fixed refusals, the other gives preset
 * answers and records what was asked.
 */
#include "feature/device_finder.hpp"

namespace vhb::feature {

rt::Task<bool> NoDeviceFinder::ring(std::uint32_t, std::optional<std::string>) { co_return false; }

rt::Task<LocateResult> NoDeviceFinder::locate() {
  co_return LocateResult(boost::system::in_place_error, std::string(kNoLocationText));
}

rt::Task<bool> RecordingDeviceFinder::ring(std::uint32_t seconds, std::optional<std::string> message) {
  // Recorded whatever the answer, so a ring answered with false is counted too.
  rings_asked_.push_back({seconds, std::move(message)});
  co_return rings_;
}

rt::Task<LocateResult> RecordingDeviceFinder::locate() {
  ++locates_;
  // A member is copied here, not moved, so the same answer serves later calls.
  co_return fix_;
}

void RecordingDeviceFinder::answer(bool rings, LocateResult fix) {
  rings_ = rings;
  fix_ = std::move(fix);
}

std::vector<RecordingDeviceFinder::Ring> RecordingDeviceFinder::rings_asked() const { return rings_asked_; }

std::size_t RecordingDeviceFinder::locates_asked() const { return locates_; }

}  // namespace vhb::feature
