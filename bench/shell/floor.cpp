// The benchmark's floors: the least a WebKitGTK window needs to put a page on the screen
// from a custom scheme, in the application's own rendering mode for the machine.
//
// shell_floor shows a one-line page: the connect screen's background and heading in the
// colours the paint watcher looks for, and one log call to the scheme. It is what a user
// would wait for if the page cost nothing, so the application's whole start (shell and page)
// is measured against it.
//
// shell_floor_packaged (built with QUORVANTA_FLOOR_PACKAGED_PAGE) shows the application's
// own page from the same compiled-in table, answers the accounts load with no accounts, as a
// first start does, and every other command with null, so it reaches the same connect
// screen: against it only the shell's own cost is left.
//
// Both print the page's first log record in the application's format, so all programs are
// timed to the same page event.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/core/log_record.hpp"
#include "shell/gtk/render_mode.hpp"
#ifdef QUORVANTA_FLOOR_PACKAGED_PAGE
#include "config/packaged_assets.hpp"
#include "shell/core/assets.hpp"
#endif

namespace {

#ifndef QUORVANTA_FLOOR_PACKAGED_PAGE
// gray-50 background, gray-900 bold heading at the page's 1.5rem: what shell_paint_watch
// counts as the connect screen.
constexpr const char* kOneLinePage =
    "<!doctype html><body style=\"margin:0;min-height:100vh;display:grid;place-items:center;background:#f9fafb;"
    "color:#111827;font:700 21px sans-serif\"><script>fetch('/ipc/plugin%3Alog%7Clog',{method:'POST',body:'{}'})"
    "</script>Connect to Firebase\n";
#endif

void finish(WebKitURISchemeRequest* request, const std::string& type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/ipc/", 0) == 0) {
    static bool logged = false;
    if (!logged && path.find("log%7Clog") != std::string::npos) {
      logged = true;
      std::printf("%s\n", shell::format_log_record(std::chrono::system_clock::now(), "webview", shell::LogLevel::Info,
                                                   "first record").c_str());
      std::fflush(stdout);
    }
    finish(request, "application/json", path == "/ipc/load_service_accounts" ? "{}" : "null");
    return;
  }
#ifdef QUORVANTA_FLOOR_PACKAGED_PAGE
  static const shell::AssetTable table(quorvanta::packaged_asset_data());
  auto asset = shell::resolve_asset(table, path);
  finish(request, asset ? asset->mime_type : "text/plain", asset ? std::move(asset->bytes) : "");
#else
  finish(request, "text/html", kOneLinePage);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "quorvanta", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "quorvanta");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // The same rendering mode as the application's on this machine, or the comparison is of
  // two ways of drawing.
  WebKitSettings* settings = webkit_settings_new();
  shell::gtk::apply_render_mode(settings);
  const bool software = shell::gtk::machine_render_mode() == shell::RenderMode::NoGpuCompositing;
  std::printf("render mode: %s\n", software ? "no GPU compositing" : "WebKit's default");
  std::fflush(stdout);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorvanta://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
