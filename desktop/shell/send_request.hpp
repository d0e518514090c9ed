#pragma once
// What the window is asked to send: paths, or the clipboard.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vhb::shell {

struct SendRequest {
  std::vector<std::string> paths;
  bool clipboard = false;
};

// {"paths": [...], "clipboard": bool}, keys in that order.
inline nlohmann::ordered_json send_request_json(const SendRequest& request) {
  nlohmann::ordered_json out;
  out["paths"] = request.paths;
  out["clipboard"] = request.clipboard;
  return out;
}

}  // namespace vhb::shell
