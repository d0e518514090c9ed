#pragma once
// Finding this device: ringing its alarm and telling where it is, when a
// trusted device asks through find_device. The desktop puts its own finder
// in the node's services at start-up; where the host offers neither, the
// default below answers at once.
#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/location.hpp"
#include "rt/task.hpp"

namespace vhb::feature {

using LocateResult = boost::system::result<Location, std::string>;

class DeviceFinder {
 public:
  virtual ~DeviceFinder() = default;
  // Rings for `seconds` (already clamped by the caller) showing `message`;
  // true when the device rang.
  virtual rt::Task<bool> ring(std::uint32_t seconds, std::optional<std::string> message) = 0;
  virtual rt::Task<LocateResult> locate() = 0;
};

inline constexpr std::string_view kNoLocationText = "location is not available on this device";

// Does not ring (false at once, whatever it is asked); locating fails at once
// with "location is not available on this device".
class NoDeviceFinder final : public DeviceFinder {
 public:
  rt::Task<bool> ring(std::uint32_t seconds, std::optional<std::string> message) override;
  rt::Task<LocateResult> locate() override;
};

// A finder for tests: remembers every ring and location asked of it and
// answers as told.
class RecordingDeviceFinder final : public DeviceFinder {
 public:
  struct Ring {
    std::uint32_t seconds = 0;
    std::optional<std::string> message;
    bool operator==(const Ring&) const = default;
  };

  explicit RecordingDeviceFinder(bool rings = true, LocateResult fix = LocateResult(Location{48.5, 2.25, 8.0F, 1700}))
      : rings_(rings), fix_(std::move(fix)) {}

  rt::Task<bool> ring(std::uint32_t seconds, std::optional<std::string> message) override;
  rt::Task<LocateResult> locate() override;

  void answer(bool rings, LocateResult fix);
  std::vector<Ring> rings_asked() const;
  std::size_t locates_asked() const;

 private:
  // Asked by the find_device feature on the network thread, where the test
  // reads and sets it too: no lock.
  bool rings_;
  LocateResult fix_;
  std::vector<Ring> rings_asked_;
  std::size_t locates_ = 0;
};

}  // namespace vhb::feature
