// The bridge between the page and the program: the script messages the page
// sends (calls, listening, dialogs) and the batches of events and answers
// handed back to it, one at a time.
#include <glib.h>

#include <string>
#include <utility>

#include "codec/json_writer.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/window_app_linux.hpp"
#include "shell_core/window_capability.hpp"

namespace vhb::shell::gtk_window {

namespace {

// Answers a message inside its signal, in the message's own script context,
// which WebKit keeps alive for the length of the signal.
void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, bool ok, const std::string& text) {
  std::string wrapped;
  if (ok) {
    wrapped = "{\"ok\":" + text + "}";
  } else {
    wrapped = "{\"err\":";
    codec::append_json_string(wrapped, text);
    wrapped += "}";
  }
  g_autofree char* valid = g_utf8_make_valid(wrapped.data(), static_cast<gssize>(wrapped.size()));
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), valid);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void deliver();

// Hands the next batch to the page once the current one has gone.
void schedule_delivery() {
  if (!g_app || g_app->delivering || g_app->outgoing.empty() || !g_app->view) return;
  deliver();
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  GCancellable* cancellable = G_CANCELLABLE(data);
  GError* error = nullptr;
  // The value of the call is made in WebKit's context and let go here, while
  // WebKit still holds that context.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error && !cancelled) g_warning("the page did not take a batch of events: %s", error->message);
  if (error) g_error_free(error);
  if (!cancelled && g_app && g_app->delivering == cancellable) {
    g_object_unref(std::exchange(g_app->delivering, nullptr));
    schedule_delivery();
  }
  g_object_unref(cancellable);
}

void deliver() {
  if (const std::string dropped = g_app->outgoing.take_drop_report(); !dropped.empty()) {
    g_warning("%s", dropped.c_str());
  }
  const std::string batch = g_app->outgoing.take_batch();
  g_autofree char* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(valid));
  g_app->delivering = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(g_app->view, kReceiveCall, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, g_app->delivering, on_delivered,
                                                 g_object_ref(g_app->delivering));
}

}  // namespace

void answer(const PageCall& call, bool ok, const std::string& text) {
  if (!g_app || call.document != g_app->document) return;
  char id[32];
  g_snprintf(id, sizeof id, "%.0f", call.id);
  std::string item = std::string("[\"answer\",") + id;
  if (ok) {
    item += ",true," + text;
  } else {
    item += ",false,";
    codec::append_json_string(item, text);
  }
  item += "]";
  g_app->outgoing.add_answer(std::move(item));
  schedule_delivery();
}

void queue_event(std::string name, std::string payload, std::string key) {
  if (!g_app->listened.contains(name)) return;
  g_app->outgoing.add_event(std::move(name), std::move(payload), std::move(key));
  schedule_delivery();
}

void cancel_delivery() {
  if (g_app->delivering) {
    g_cancellable_cancel(g_app->delivering);
    g_object_unref(std::exchange(g_app->delivering, nullptr));
  }
}

// A new document in the view: what waited for the old one goes, and so do
// its listeners and the batch on its way to it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  ++g_app->document;
  if (g_app->hooks.page_listens) {
    for (const auto& [name, count] : g_app->listened) g_app->hooks.page_listens(name, false);
  }
  g_app->listened.clear();
  g_app->outgoing.clear();
  cancel_delivery();
}

std::string property_text(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(value)) return {};
  g_autofree char* text = jsc_value_to_string(value);
  return text;
}

bool property_bool(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  return jsc_value_to_boolean(value);
}

// Every message is answered before this returns; a call whose result comes
// later ("invoke", "open") is answered null now and settled through a batch.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  if (!jsc_value_is_object(message)) {
    reply_now(message, reply, false, "invalid message");
    return TRUE;
  }
  std::string kind = property_text(message, "kind");
  const char* page = webkit_web_view_get_uri(g_app->view);
  if (auto allowed = check_bridge_call(kMainWindowLabel, page ? page : "", kind); !allowed) {
    reply_now(message, reply, false, allowed.error());
    return TRUE;
  }
  g_autoptr(JSCValue) id = jsc_value_object_get_property(message, "id");
  PageCall call{jsc_value_is_number(id) ? jsc_value_to_double(id) : 0, g_app->document};
  if (kind == "invoke") {
    auto invoke = [call, name = property_text(message, "name"), args = property_text(message, "args")] {
      // A command of a document the view has left is not run.
      if (call.document != g_app->document) return;
      g_app->hooks.invoke(name, args, [call](bool ok, std::string text) {
        on_gtk_thread([call, ok, text = std::move(text)] { answer(call, ok, text); });
      });
    };
    if (g_app->commands_ready) {
      invoke();
    } else {
      g_app->waiting_commands.emplace_back(std::move(invoke));
    }
  } else if (kind == "listen" || kind == "unlisten") {
    std::string event = property_text(message, "event");
    int& count = g_app->listened[event];
    const bool was_listening = count > 0;
    count += kind == "listen" ? 1 : -1;
    const bool listening = count > 0;
    if (!listening) g_app->listened.erase(event);
    if (listening != was_listening && g_app->hooks.page_listens) g_app->hooks.page_listens(event, listening);
  } else if (kind == "open") {
    g_autoptr(JSCValue) filters = jsc_value_object_get_property(message, "filters");
    open_dialog(property_bool(message, "multiple"), property_bool(message, "directory"), filters, call);
  } else {
    reply_now(message, reply, false, "invalid message");
    return TRUE;
  }
  reply_now(message, reply, true, "null");
  return TRUE;
}

}  // namespace vhb::shell::gtk_window
