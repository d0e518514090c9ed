// The tray's menu and tooltip from the back end's state, and the rebuild's
// gathering of bursts under the test clock.
#include "productivity/tray_menu.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::productivity {

// Children are printed only as a count, so two items that differ just inside a submenu look the
// same in a failure message.
void PrintTo(const TrayMenuItem& i, std::ostream* out) {
  *out << "(" << static_cast<int>(i.kind) << " " << i.id << " '" << i.label << "'" << (i.enabled ? "" : " disabled")
       << (i.checked ? " checked" : "") << " [" << i.children.size() << "])";
}

namespace {

using nlohmann::json;
using Kind = TrayMenuItem::Kind;

// The name and the times are taken as JSON so that a test can pass null, which stands for a value
// the back end does not have.
json device(std::string id, json name, std::string state, json last_seen, json paired_at = nullptr,
            bool blocked = false) {
  return {{"info", {{"device_id", id}}}, {"display_name", name},   {"state", state},
          {"last_seen", last_seen},      {"paired_at", paired_at}, {"blocked", blocked}};
}

// The top-level labels, with "-" for a separator.
std::vector<std::string> labels(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu.items) out.push_back(i.kind == Kind::separator ? "-" : i.label);
  return out;
}

// The tests below index into this order: 2 is the header, 3 the placeholder and 9 the sign-in
// entry. A new fixed item shifts those numbers too.
const std::vector<std::string> kEmptyMenu = {"Open Vantler",
                                             "-",
                                             "Recent devices",
                                             "No devices yet",
                                             "-",
                                             "Pair a new device…",
                                             "Transfer history",
                                             "Search actions…",
                                             "-",
                                             "Start at sign-in",
                                             "Quit"};

TEST(TrayMenu, WithoutDevicesTheFixedItemsAndThePlainTooltip) {
  // An empty list, a null state, an object without "devices" and a "devices" that is a number must
  // all give the same menu.
  for (const json& state : {json{{"devices", json::array()}}, json(), json{{"x", 1}}, json{{"devices", 5}}}) {
    const auto menu = tray_menu(state, "en", false);
    EXPECT_EQ(labels(menu), kEmptyMenu) << state.dump();
    EXPECT_EQ(menu.tooltip, "Vantler Hub");
    EXPECT_FALSE(menu.items[2].enabled);
    EXPECT_FALSE(menu.items[3].enabled);
    EXPECT_EQ(menu.items[3].id, "none");
  }
  // The check mark follows the entry; without the program's path the item is off.
  const auto checked = tray_menu(json(), "en", true).items[9];
  EXPECT_EQ(checked.kind, Kind::check);
  EXPECT_TRUE(checked.checked && checked.enabled);
  const auto unknown = tray_menu(json(), "en", std::nullopt).items[9];
  EXPECT_FALSE(unknown.checked || unknown.enabled);
  // An unknown language still gives the English label, not an empty one.
  EXPECT_EQ(tray_menu(json(), "xx", false).items[0].label, "Open Vantler");
}

// Laptop precedes Phone because 200 is more recent than 100, and Tablet's 900 does not lift it
// above them since it is offline. "alpha" is offline too, as its state is in lower case. It ties
// with "Alpha" at 50, and the capital letter has the smaller byte, so "Alpha" comes first. The
// device with no times has recency 0 and ends up last.
TEST(TrayMenu, DevicesInOrderBlockedOnesUnlistedButCounted) {
  const json state = {{"devices", json::array({
                                      device("OFF-1", "Tablet", "DISCONNECTED", 900),
                                      device("ON-2", "Phone", "CONNECTED", 100),
                                      device("ON-1", "Laptop", "CONNECTED", 200),
                                      device("BLK", "Blocked", "CONNECTED", 999, nullptr, true),
                                      device("P50", "alpha", "connected", nullptr, 50),
                                      device("P50b", "Alpha", "OFFLINE", nullptr, 50),
                                      device("NONE", nullptr, "OFFLINE", nullptr),
                                      json("not an object"),
                                  })}};
  const auto menu = tray_menu(state, "en", false);
  std::vector<std::string> devices;
  for (const auto& i : menu.items) {
    if (i.kind == Kind::submenu) devices.push_back(i.label);
  }
  EXPECT_EQ(devices,
            (std::vector<std::string>{"\xE2\x97\x8F Laptop \xC2\xB7 online", "\xE2\x97\x8F Phone \xC2\xB7 online",
                                      "\xE2\x97\x8B Tablet \xC2\xB7 offline", "\xE2\x97\x8B Alpha \xC2\xB7 offline",
                                      "\xE2\x97\x8B alpha \xC2\xB7 offline", "\xE2\x97\x8B ? \xC2\xB7 offline"}));
  // Three connected, the blocked one among them.
  EXPECT_EQ(menu.tooltip, "Vantler Hub \xC2\xB7 3 connected");
  // Index 3 is the first place after the header, which the placeholder takes when no device is
  // listed.
  const auto& laptop = menu.items[3];
  ASSERT_EQ(laptop.children.size(), 4u);
  EXPECT_EQ(laptop.children[0].id, "files:ON-1");
  EXPECT_EQ(laptop.children[1].id, "clip:ON-1");
  EXPECT_EQ(laptop.children[2].kind, Kind::separator);
  EXPECT_EQ(laptop.children[3].id, "open:ON-1");
  EXPECT_EQ(laptop.children[3].label, "Open device page");

  shell::Shell shell("/nonexistent/desktop-shell.json", {});
  // A name kept beforehand shows that the null display name in the state does not erase it.
  shell.remember_device_name("NONE", "Kept");
  remember_device_names(state, shell);
  EXPECT_EQ(shell.device_name("BLK"), "Blocked");
  EXPECT_EQ(shell.device_name("NONE"), "Kept");
}

// With a colon the part before it decides, and the device may be empty, as in "files:". A plain
// command with a colon added, such as "show:x", asks for nothing, and so do the ids of the two
// disabled rows, "hdr" and "none".
TEST(TrayCommand, ThePrefixOrTheWholeIdDecides) {
  using K = TrayCommand::Kind;
  const std::pair<std::string, TrayCommand> cases[] = {
      {"files:D-1", {K::files, "D-1"}},
      {"files:", {K::files, ""}},
      {"clip:D", {K::clip, "D"}},
      {"open:D", {K::open_device, "D"}},
      {"show", {K::show, ""}},
      {"show:x", {}},
      {"history", {K::history, ""}},
      {"autostart", {K::autostart, ""}},
      {"quit", {K::quit, ""}},
      {"hdr", {}},
      {"none", {}},
      {"pair", {K::pair, ""}},
      {"palette", {K::palette, ""}},
  };
  for (const auto& [id, command] : cases) EXPECT_EQ(tray_command(id), command) << id;
}

TEST(TrayRebuild, ABurstGivesOneRequestAndOneMenu) {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Installed before anything is scheduled, so that the rebuild's sleep follows this clock and no
  // real time has to pass.
  rt::ScopedClock installed(clock);
  auto shell = std::make_shared<shell::Shell>("/nonexistent/desktop-shell.json", shell::ShellPrefs{});
  int requests = 0;
  std::vector<TrayMenu> applied;
  TrayRebuildHooks hooks{[&requests]() -> rt::Task<std::optional<json>> {
                           ++requests;
                           co_return json{{"devices", json::array({device("D", "Phone", "CONNECTED", 1)})}};
                         },
                         [] { return std::optional<bool>(false); },
                         [&applied](TrayMenu menu) {
                           applied.push_back(std::move(menu));
                           return true;
                         }};
  // Ten requests 30 ms apart put the last one at 270 ms, inside the 350 ms wait of the first, so
  // all ten must share one rebuild.
  for (int i = 0; i < 10; ++i) {
    schedule_tray_rebuild(ioc.get_executor(), shell, hooks);
    clock.advance(std::chrono::milliseconds(30));
    testing::run_ready(ioc);
  }
  ASSERT_TRUE(testing::run_until(ioc, clock, [&] { return applied.size() == 1; }));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(applied[0].tooltip, "Vantler Hub \xC2\xB7 1 connected");
  // After the wait a request starts another rebuild, 350 ms later.
  schedule_tray_rebuild(ioc.get_executor(), shell, hooks);
  // Lets the new rebuild reach its sleep before the clock moves. The 349 ms then fall one short of
  // the delay, and the request count must still be 1.
  testing::run_ready(ioc);
  clock.advance(std::chrono::milliseconds(349));
  testing::run_ready(ioc);
  EXPECT_EQ(requests, 1);
  ASSERT_TRUE(testing::run_until(ioc, clock, [&] { return applied.size() == 2; }));
  EXPECT_EQ(requests, 2);
  // The rebuild also stores the names from the reply, not just the menu.
  EXPECT_EQ(shell->device_name("D"), "Phone");
}

}  // namespace
}  // namespace vhb::productivity
