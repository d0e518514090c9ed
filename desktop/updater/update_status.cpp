/*
 * Turns the status record and its enums into the text the window reads, as one compact JSON
 * object.
 */
#include "updater/update_status.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace vhb::updater {

std::string_view mode_text(UpdateMode mode) { return mode == UpdateMode::install ? "install" : "notify"; }

std::string_view phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::up_to_date: return "up_to_date";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::ready: return "ready";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "error";
}

std::string UpdateStatus::serialize() const {
  // The ordered kind writes keys in the order they are assigned below; plain json would sort them
  // by name and put "auto" before "current".
  nlohmann::ordered_json out;
  out["current"] = current;
  out["mode"] = mode_text(mode);
  out["auto"] = auto_check;
  out["phase"] = phase_text(phase);
  out["version"] = version ? nlohmann::ordered_json(*version) : nullptr;
  out["progress"] = progress && std::isfinite(*progress) ? nlohmann::ordered_json(*progress) : nullptr;
  out["last_checked"] = last_checked ? nlohmann::ordered_json(*last_checked) : nullptr;
  out["error"] = error ? nlohmann::ordered_json(*error) : nullptr;
  return out.dump();
}

}  // namespace vhb::updater
