// The vhb:// scheme: the UI's files from the program's embedded table, the
// page's policy on them; and the only places the main view may go.
#include <libsoup/soup.h>

#include <string>

#include "shell/window_app_linux.hpp"

namespace vhb::shell::gtk_window {

namespace {

constexpr const char* kOrigin = "vhb://app";

}  // namespace

// Answers each request exactly once, either with an error or with a response built from the
// asset's bytes and MIME type.
void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset =
      g_str_has_prefix(uri, "vhb://app/") && g_app->config.assets ? g_app->config.assets(path) : nullptr;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the asset's bytes in place, without copying them or freeing them, so they
  // must outlive the request.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->body.data(), asset->body.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, asset->body.size());
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy applies to documents, so only HTML carries it; scripts, styles and images go
  // without.
  if (asset->mime.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", g_app->config.csp.c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  // The response takes ownership of headers here, which is why only the response and the stream
  // are unreferenced below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The main view navigates only within its own origin and opens no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!g_str_has_prefix(uri, "vhb://app/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling, which covers navigation within the
  // origin and response decisions.
  return FALSE;
}

}  // namespace vhb::shell::gtk_window
