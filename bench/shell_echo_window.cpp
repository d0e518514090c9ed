// The anchor of the shell benchmark: the least a GTK window with a WebKitGTK
// view can do for a page's call. Its page posts to a script message handler
// that answers at once with what the message carried, so a round trip here
// is WebKit's own cost (page to UI process and back) and nothing else.
//
// The page prints "probe echo ok" on the console (on standard output) once
// its first call has come back. With --automation a WebDriver session drives
// the view, as it drives the shell's in the benchmark; closing the session's
// window ends the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>echo</title></head>
<body><p id="state">starting</p>
<script>
window.webkit.messageHandlers.echo.postMessage({kind: "invoke", name: "echo", args: "{}"}).then((text) => {
  document.getElementById("state").textContent = "answered";
  console.log("probe echo ok");
}, (e) => console.log("probe echo failed " + e));
</script></body></html>
)HTML";

GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

// The page's message is shaped as the shell's bridge shapes its calls, an
// object with the arguments as JSON text; the answer is that text, a string
// as the bridge's answers are.
gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* args = jsc_value_is_object(message) ? jsc_value_object_get_property(message, "args") : nullptr;
  webkit_script_message_reply_return_value(reply, args && jsc_value_is_string(args) ? args : message);
  if (args) g_object_unref(args);
  return TRUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "echo");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return g_view; }), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "echo");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1180, 780);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
  webkit_web_view_load_html(g_view, kPage, "http://echo.invalid/");
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
