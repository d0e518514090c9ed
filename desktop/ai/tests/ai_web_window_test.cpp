// The web chat windows under Xvfb: one window per service however often it
// is asked for, and a page in it that sees neither the bridge nor its
// message handler. The page reports what it sees to the stand-in server.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "ai/ai_web_window.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "provider_stand_in.hpp"

namespace vhb::ai {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage =
    "<!doctype html><title>stand-in chat</title><script>"
    "const h = window.webkit && window.webkit.messageHandlers;"
    "fetch('/report?bridge=' + typeof window.vhbShell + '&handler=' + typeof (h && h.vhbShell));"
    "</script>";

// Gives the first matching request. Without one, path stays untouched, so after a timeout it is
// still empty and the comparison fails.
bool reported(const testing::ProviderStandIn& server, std::string* path) {
  for (const auto& r : server.requests()) {
    const std::string p = r["path"];
    if (p.starts_with("/report")) {
      *path = p;
      return true;
    }
  }
  return false;
}

TEST(AiWebWindow, OneWindowPerServiceAndNoBridge) {
  vhb::testing::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.name().empty());
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::ProviderStandIn server;
  ASSERT_TRUE(server.started()) << server.error();
  server.control({{"routes", {{"/chat", {{"status", 200}, {"type", "text/html"}, {"chunks", {kPage}}}}}}});
  const std::string url = server.http_url() + "/chat";

  ASSERT_TRUE(open_ai_web_window("ai-claude", url, "Claude — Vantler Hub"));
  ASSERT_TRUE(open_ai_web_window("ai-claude", url, "Claude — Vantler Hub"));
  EXPECT_EQ(ai_web_window_count(), 1);
  // A second key makes a second window; about:blank sends no report that could be taken for the
  // first page's.
  ASSERT_TRUE(open_ai_web_window("ai-chatgpt", "about:blank", "ChatGPT — Vantler Hub"));
  EXPECT_EQ(ai_web_window_count(), 2);

  int titled = 0;
  GtkWindow* claude = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    // A title may be null, and std::string must not be built from null.
    if (std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "") != "Claude — Vantler Hub")
      continue;
    ++titled;
    claude = window;
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 820);
    EXPECT_STREQ(gtk_window_get_role(window), "ai-claude");
  }
  // The list belongs to the caller, the windows in it do not.
  g_list_free(windows);
  EXPECT_EQ(titled, 1);

  std::string path;
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (!reported(server, &path) && std::chrono::steady_clock::now() < end) {
    // Pumps the loop for 200 ms between looks at the server's log.
    const auto slice = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < slice) g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(path, "/report?bridge=undefined&handler=undefined");

  // Closing hides the window; asking again shows the same one.
  ASSERT_NE(claude, nullptr);
  gtk_window_close(claude);
  // The close request is handled in the loop, so the window is hidden only after some turns of it.
  for (int i = 0; i < 500 && gtk_widget_get_visible(GTK_WIDGET(claude)); ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(claude)));
  ASSERT_TRUE(open_ai_web_window("ai-claude", url, "Claude — Vantler Hub"));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(claude)));
  EXPECT_EQ(ai_web_window_count(), 2);
}

}  // namespace
}  // namespace vhb::ai
