#include "shell/fixture_assets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace vhb::shell {

namespace {

// Each check prints one "probe <name> <outcome>" line on the console.
constexpr const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Vantler Hub</title></head>
<body><h1>Vantler Hub</h1><p id="state">starting</p>
<script>console.log("probe inline-script ran");</script>
<script src="/app.js"></script></body></html>
)HTML";

constexpr const char* kApp = R"JS(
const probe = (name, outcome) => console.log(`probe ${name} ${outcome}`);
probe("bridge", typeof window.vhbShell === "object" && Object.isFrozen(window.vhbShell) ? "present" : "absent");
const img = new Image();
img.addEventListener("error", () => probe("image", "blocked"));
img.addEventListener("load", () => probe("image", "loaded"));
img.src = "http://192.0.2.1/x.png";
document.body.appendChild(img);
fetch("http://192.0.2.1/").then(() => probe("fetch", "allowed"), () => probe("fetch", "blocked"));
const shell = window.vhbShell;
const show = (text) => { document.getElementById("state").textContent = text; };
shell.listen("send-request", (p) => probe("send-request", JSON.stringify(p)));
shell.listen("backend-changed", (p) => probe("backend-changed", JSON.stringify(p)));
shell.invoke("rpc", {req: {method: "get_state"}}).then(
  (state) => { probe("get_state", "ok"); show(JSON.stringify(state).slice(0, 200)); },
  (e) => probe("get_state", "failed " + e));
shell.invoke("rpc", {req: {method: "shutdown"}}).then(() => probe("shutdown", "accepted"), (e) => probe("shutdown", "refused " + e));
shell.invoke("no_such_thing").then(() => probe("unknown", "accepted"), (e) => probe("unknown", "refused " + e));
probe("confirm", String(window.confirm("?")));
)JS";

}  // namespace

AssetSource fixture_assets() {
  auto table = std::make_shared<std::map<std::string, Asset>>();
  (*table)["/index.html"] = {"text/html; charset=utf-8", kIndex};
  (*table)["/app.js"] = {"text/javascript; charset=utf-8", kApp};
  return [table](const std::string& path) -> const Asset* {
    auto it = table->find(path);
    return it == table->end() ? nullptr : &it->second;
  };
}

std::string fixture_icon() {
  constexpr int kSize = 32;
  std::string rgba(kSize * kSize * 4, '\0');
  auto inside_rounded = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
    double cx = std::clamp(x, x0 + r, x1 - r);
    double cy = std::clamp(y, y0 + r, y1 - r);
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && std::hypot(x - cx, y - cy) <= r;
  };
  for (int row = 0; row < kSize; ++row) {
    for (int col = 0; col < kSize; ++col) {
      double x = col + 0.5;
      double y = row + 0.5;
      unsigned char r = 0, g = 0, b = 0, a = 0;
      if (inside_rounded(x, y, 0, 0, kSize, kSize, 7)) {
        r = 0x4f, g = 0x46, b = 0xe5, a = 0xff;  // indigo
        bool phone = inside_rounded(x, y, 5, 12, 12, 26, 1.5) && !inside_rounded(x, y, 6.5, 14, 10.5, 23.5, 0.5);
        bool laptop = (inside_rounded(x, y, 15, 14, 26, 22, 1) && !inside_rounded(x, y, 16.5, 15.5, 24.5, 20.5, 0)) ||
                      inside_rounded(x, y, 13, 23, 28, 25, 1);
        double d = std::hypot(x - 16, y - 15);
        bool arc = y < 12 && d >= 9.5 && d <= 11.2;
        bool dot = std::hypot(x - 16, y - 4.4) <= 2.4;
        if (phone || laptop || arc) r = g = b = 0xff;
        if (dot) r = 0x22, g = 0xc5, b = 0x5e;  // green
      }
      char* p = &rgba[static_cast<std::size_t>((row * kSize + col) * 4)];
      p[0] = static_cast<char>(r), p[1] = static_cast<char>(g), p[2] = static_cast<char>(b), p[3] = static_cast<char>(a);
    }
  }
  return rgba;
}

}  // namespace vhb::shell
