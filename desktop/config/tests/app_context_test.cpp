/*
 * Pins the built-in application context to literal values: the window's settings, the identity,
 * the content policy, the updater's section and the operations the page may call. The expected
 * values are written out instead of taken from the constants, so changing a constant fails here
 * until the test is changed with it. Contexts are built afresh in the tests that need one, and the
 * grant tests use the table directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"

namespace vhb::config {
namespace {

// The policy builder copies hash sources as text without checking their form, so short values are
// enough to show where they go and in which order.
const std::vector<std::string> kHashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

TEST(AppContext, WindowIsTheMainOneAtItsSizes) {
  auto context = app_context(kHashes);
  ASSERT_TRUE(context);
  const auto& w = context->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vantler Hub");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1180, 780));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(720, 560));
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.file_drop);
  EXPECT_FALSE(w.zoom_hotkeys);
}

TEST(AppContext, IdentityAndVersion) {
  auto context = app_context({});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->product_name, "Vantler Hub");
  EXPECT_EQ(context->identifier, "com.marrowfieldlabs.vantler");
  // Comes from rt::kProgramVersion, so raising the program's version means changing this line as
  // well.
  EXPECT_EQ(context->version, "0.5.16");
  EXPECT_EQ(context->package_name, "vhb-desktop");
  EXPECT_EQ(context->frontend_dist, "../dist");
  EXPECT_EQ(context->icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.png", "icons/icon.ico"}));
  EXPECT_EQ(context->dev_url, "http://127.0.0.1:1420/");
}

TEST(AppContext, PolicyDirectivesInOrderWithTheScriptHashes) {
  // Without hashes the script directive ends right after 'self': each hash brings its own leading
  // space, so no stray space is left before the semicolon.
  EXPECT_EQ(content_policy({}),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'none'; base-uri 'none'; form-action 'none'; object-src 'none'");
  EXPECT_EQ(app_context(kHashes)->content_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; connect-src 'none'; base-uri 'none'; form-action 'none'; "
            "object-src 'none'");
}

TEST(AppContext, UpdaterSectionHoldsItsFourKeysOnly) {
  // ordered_json keeps keys in the order they were written, so the comparison below covers their
  // order as well as their presence.
  auto updater = nlohmann::ordered_json::parse(app_context({})->updater_json);
  std::vector<std::string> keys;
  for (const auto& [key, _] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // The double braces are literal text here: the placeholders must come through the builder
  // unexpanded.
  EXPECT_NE(endpoint.find("/api/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}"),
            std::string::npos);
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
}

TEST(AppContext, GrantsByArea) {
  const auto& granted = granted_operations();
  // The total is the sum of the areas below: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 + 1 = 93. A new
  // grant has to change both this number and its area's count.
  EXPECT_EQ(granted.size(), 93u);
  std::map<std::string, int> areas;
  // The area is the text before the first dot, so "menu.set_text" counts under "menu".
  for (auto op : granted) areas[std::string(op.substr(0, op.find('.')))]++;
  EXPECT_EQ(areas, (std::map<std::string, int>{{"app", 8},
                                               {"event", 4},
                                               {"image", 5},
                                               {"menu", 22},
                                               {"path", 8},
                                               {"resources", 1},
                                               {"tray", 12},
                                               {"webview", 4},
                                               {"window", 28},
                                               {"dialog", 1}}));
  // A set drops repeats, so equal sizes mean no operation is listed twice; may_call stops at the
  // first match and would not show a duplicate.
  std::set<std::string_view> unique(granted.begin(), granted.end());
  EXPECT_EQ(unique.size(), granted.size());
}

TEST(AppContext, OnlyLocalContentOfTheMainWindowMayCall) {
  struct Case {
    std::string label;
    bool local;
    std::string op;
    bool allowed;
  };
  // The refused operations called from local content of "main" fail on the table alone. The last
  // three cases ask for granted operations, so their refusal must come from the content or label
  // check, and "main2" shows that the label is compared whole, not by prefix.
  for (const auto& c : std::vector<Case>{
           {"main", true, "event.listen", true},
           {"main", true, "dialog.open", true},
           {"main", true, "window.inner_size", true},
           {"main", true, "window.set_title", false},
           {"main", true, "updater.check", false},
           {"main", true, "global_shortcut.register", false},
           {"main", true, "dialog.message", false},
           {"main", true, "dialog.confirm", false},
           {"main", true, "dialog.save", false},
           {"main", true, "app.hide", false},
           {"main", false, "event.listen", false},
           {"ai-chat", true, "event.listen", false},
           {"main2", true, "dialog.open", false},
       }) {
    EXPECT_EQ(may_call(c.label, c.local, c.op), c.allowed) << c.label << " " << c.local << " " << c.op;
  }
}

}  // namespace
}  // namespace vhb::config
