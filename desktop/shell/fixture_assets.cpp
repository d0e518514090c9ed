/*
 * Serves a small built-in page from memory: an HTML shell and the script it loads, looked up by
 * exact path in a table that the returned function owns. The script tries what the page may and
 * may not do and logs each outcome to the console, then shows the start of the back end's state in
 * the page.
 */
#include "shell/fixture_assets.hpp"

#include <map>
#include <memory>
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

// Image, fetch and invoke outcomes arrive through callbacks, so their lines come in no fixed order
// and a reader should match them by name.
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
  // The lambda shares ownership of the table, so a returned pointer stays valid while some copy of
  // the function lives.
  return [table](const std::string& path) -> const Asset* {
    // The match is exact: "/app.js" is found, while "/" or "/app.js?x" gives null.
    auto it = table->find(path);
    return it == table->end() ? nullptr : &it->second;
  };
}

}  // namespace vhb::shell
