#pragma once
// The update-status record the window shows: how this copy is updated,
// where updating stands, and its one JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vhb::updater {

enum class UpdateMode : std::uint8_t { install = 0, notify = 1 };

enum class UpdatePhase : std::uint8_t {
  idle = 0,
  checking = 1,
  up_to_date = 2,
  available = 3,
  downloading = 4,
  ready = 5,
  installing = 6,
  error = 7,
};

std::string_view mode_text(UpdateMode mode);
std::string_view phase_text(UpdatePhase phase);

struct UpdateStatus {
  std::string current;
  UpdateMode mode = UpdateMode::notify;
  bool auto_check = true;
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<std::string> version;
  std::optional<double> progress;
  std::optional<std::uint64_t> last_checked;
  std::optional<std::string> error;

  // The eight keys in their order, no spaces; absent fields (and a progress
  // that is not a finite number) are null.
  std::string serialize() const;

  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace vhb::updater
