// The GTK + WebKitGTK implementation of Builder::run: the web context with our custom
// scheme, the windows of the configuration, the command bridge and the event loop.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/application.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/builder.hpp"
#include "shell/core/grants.hpp"
#include "shell/core/owner_only_dirs.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/render_mode.hpp"
#include "shell/gtk/script_dialogs.hpp"
#include "shell/gtk/windows.hpp"

namespace shell {

namespace {

using gtk::GObjectPtr;
using gtk::post_to_main;

// kOrigin must equal scheme "://" host, since on_scheme_request and the allowed origins compare
// against it as a plain string.
constexpr const char* kScheme = "quorvanta";
constexpr const char* kHost = "localhost";
constexpr const char* kOrigin = "quorvanta://localhost";

// One open window; `label` comes from its configuration and names the window to the bridge and to
// plugins.
struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct Shell;

// Gives plugins the Shell's context, application and file scope; post_to_main forwards to the GTK
// main loop.
class Host final : public PluginHost {
 public:
  explicit Host(Shell& shell) : shell_(shell) {}
  const AppContext& context() const override;
  std::shared_ptr<AppHandle> app() const override;
  PathScope& fs_scope() override;
  void post_to_main(std::function<void()> fn) override { gtk::post_to_main(std::move(fn)); }

 private:
  Shell& shell_;
};

// Lives until the process ends; GLib callbacks hold raw pointers to it.
struct Shell {
  AppContext context;
  std::shared_ptr<Application> app;
  std::unique_ptr<PathScope> scope;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<Host> host;
  GObjectPtr<WebKitWebContext> web_context;
  std::vector<ShellWindow> windows;
  std::vector<std::string> allowed_origins;
  bool automation = false;

  // A linear search; answers null for a view that is not, or is no longer, in `windows`.
  const ShellWindow* window_of(WebKitWebView* view) const {
    for (const ShellWindow& w : windows) {
      if (w.view == view) return &w;
    }
    return nullptr;
  }
  // An exact string match. origin_of lowercases only the scheme, so a host must match as written.
  bool origin_allowed(const std::string& origin) const {
    for (const std::string& o : allowed_origins) {
      if (o == origin) return true;
    }
    return false;
  }
};

// Set once by run and read by window_for_label; null before run.
Shell* g_shell = nullptr;

const AppContext& Host::context() const { return shell_.context; }
std::shared_ptr<AppHandle> Host::app() const { return shell_.app; }
PathScope& Host::fs_scope() { return *shell_.scope; }

// "scheme://host[:port]" of an absolute URI; empty for URIs without an authority.
std::string origin_of(const char* uri) {
  // A null URI, or one without "://", yields an empty origin, which no allowed origin equals.
  if (!uri) return {};
  const std::string text(uri);
  const auto sep = text.find("://");
  if (sep == std::string::npos) return {};
  const auto end = text.find_first_of("/?#", sep + 3);
  std::string origin = text.substr(0, end);
  for (size_t i = 0; i < sep; ++i) origin[i] = static_cast<char>(g_ascii_tolower(origin[i]));
  return origin;
}

// /proc/self/cmdline holds the arguments separated by NUL bytes; each one must equal `flag`
// exactly, not merely begin with it. An unreadable file reads as empty and gives false.
bool command_line_has(const char* flag) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    if (all.compare(start, end - start, flag) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The body moves to a heap string that the GBytes owns and frees when its last reference goes, so
// the bytes outlive this function for as long as the stream still reads them.
void respond(WebKitURISchemeRequest* request, int status, const char* mime_type, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // Drops only this function's reference; the stream has its own.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type);
  SoupMessageHeaders* response_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type given above is not shown to the page's fetch unless it is a header too.
  soup_message_headers_replace(response_headers, "Content-Type", mime_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(response_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), response_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads synchronously until end of stream; a read error ends the loop and keeps what was read so
// far. A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> in(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!in) return body;
  char buffer[16384];
  for (;;) {
    const gssize n = g_input_stream_read(in.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  return body;
}

// Gathers what the bridge needs from the request: path, Origin header, the view's own page origin,
// the window label, the headers and the body. It then hands them over with a responder for later
// answers and a callback for immediate refusals.
void handle_ipc(Shell& shell, WebKitURISchemeRequest* request) {
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  // Every answer, refusals included, carries no-store.
  std::vector<std::pair<std::string, std::string>> answer_headers = {{"Cache-Control", "no-store"}};
#ifdef QUORVANTA_DEV_SERVER
  // The development page is another origin; only it gets the CORS answer.
  if (origin_header && shell.origin_allowed(origin_header)) {
    // The request's own origin is echoed only after it matched the allowed list.
    answer_headers.emplace_back("Access-Control-Allow-Origin", origin_header);
    answer_headers.emplace_back("Access-Control-Allow-Headers", "*");
  }
  // A CORS preflight gets an empty 204 carrying the same headers.
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
    respond(request, 204, "text/plain", "", answer_headers);
    return;
  }
#endif
  // Every method other than POST is answered 405 before any header or body is read.
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    respond(request, 405, "application/json", "\"commands are called with POST\"", answer_headers);
    return;
  }
  BridgeRequest call;
  call.path = webkit_uri_scheme_request_get_path(request);
  call.origin = origin_header ? origin_header : "";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Taken from the view's current URI, apart from the Origin header the page sent, so the bridge
  // has both to compare; a request without a view gives an empty origin.
  call.page_origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  const ShellWindow* window = shell.window_of(view);
  // An empty label when the view is not one of the shell's windows.
  call.window = window ? window->label : "";
  if (request_headers) {
    soup_message_headers_foreach(
        request_headers,
        [](const char* name, const char* value, gpointer data) {
          // Names are lowercased as PluginCall expects; when a header repeats, the map keeps its
          // last value.
          gchar* lower = g_ascii_strdown(name, -1);
          (*static_cast<std::map<std::string, std::string>*>(data))[lower] = value;
          g_free(lower);
        },
        &call.headers);
  }
  call.body = read_body(request);

  // An extra reference keeps the request alive after handle_ipc returns, until the answer is sent.
  auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  // The request's reference moves into the main-loop callback, so the last unref (which
  // may finalize the request) always happens on the main loop, never on a worker.
  auto responder = std::make_shared<Responder>([held, answer_headers](bool ok, std::string payload) mutable {
    post_to_main([held = std::move(held), answer_headers, ok, payload = std::move(payload)] {
      const BridgeAnswer answer = encode_bridge_answer(ok, payload);
      respond(held.get(), answer.status, "application/json", answer.body, answer_headers);
    });
  });
  // The refusal callback captures by reference, so it is valid only while handle->bridge runs
  // synchronously inside this call.
  shell.bridge->handle(std::move(call), responder, [&](int status, std::string body) {
    // A refusal happens before anything else holds the responder, so it never settles.
    respond(request, status, "application/json", std::move(body), answer_headers);
  });
}

// Every request of the custom scheme comes here: a foreign host fails as not found, the IPC path
// prefix goes to handle_ipc, and anything else is served from the packaged assets.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri.c_str()) != kOrigin) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is treated as "/".
  const std::string_view p = path ? path : "/";
  if (p.substr(0, kIpcPathPrefix.size()) == kIpcPathPrefix) {
    handle_ipc(shell, request);
    return;
  }
  std::optional<ServedAsset> asset;
  const char* failure = "not in the packaged page";
  try {
    asset = resolve_asset(*shell.context.assets, p);
  } catch (const std::exception&) {
    // Nothing may be thrown out of a GLib callback; the request still gets its answer.
    failure = "the packaged page could not be read";
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, failure);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // An asset is served with status 200, its own MIME type and no extra headers; its bytes are
  // moved, not copied.
  respond(request, 200, asset->mime_type.c_str(), std::move(asset->bytes), {});
}

bool scheme_is_one_of(const char* uri, std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    const size_t n = std::strlen(scheme);
    if (g_ascii_strncasecmp(uri, scheme, n) == 0 && uri[n] == ':') return true;
  }
  return false;
}

// Keeps every view on our own origin: anything else would be a foreign page that can
// reach the bridge. Links that ask for a new window go to the system's handler when the
// opener's scope allows them, as the default URL opener does.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  Shell& shell = *static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // about:blank is no page of ours either: a frame allowed to navigate the top window
  // could blank the view with it. A frame's srcdoc document still loads: it has an opaque
  // origin, which the bridge refuses, and the decision does not say which frame navigates,
  // so `on_load_committed` catches the top window being sent there.
  const bool ours = uri && (shell.origin_allowed(origin_of(uri)) || g_strcmp0(uri, "about:srcdoc") == 0);
  // Even a URI of our own is ignored when it asks for a new window, since the shell opens no extra
  // windows for links.
  if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A Ctrl- or Shift-click counts as asking for a new window.
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool wants_new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // A link goes to the system's handler only when all of these hold: foreign, asking for a new
  // window, started by the user, one of the four schemes, and allowed by the opener scope. A plain
  // click on a foreign https link is just ignored, and the view stays where it is.
  if (uri && !ours && wants_new_window && webkit_navigation_action_is_user_gesture(action) &&
      scheme_is_one_of(uri, {"http", "https", "mailto", "tel"}) && shell.context.authority.opener_allows(uri)) {
    GError* error = nullptr;
    // A failure to open is only printed; the navigation is ignored either way.
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", uri, error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

#ifdef QUORVANTA_AUTOMATION
// An automation session drives the first window's view; it gets null when no window is open.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  return shell.windows.empty() ? nullptr : shell.windows.front().view;
}

// Tells the session the application's name and version, then routes its requests for a view to the
// first window.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context.package_info.name.c_str());
  const SemVer& v = shell.context.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

// Turns the errno from create_owner_only_dirs into a message that names the path.
Result<void> make_private_dirs(const std::filesystem::path& path) {
  if (const int err = create_owner_only_dirs(path); err != 0) {
    return make_error("cannot create " + path.string() + ": " + std::strerror(err));
  }
  return {};
}

// The web view's data and cache folders are <data>/<identifier>/webview and
// <cache>/<identifier>/webview, created owner-only before the context that uses them.
Result<GObjectPtr<WebKitWebContext>> make_web_context(Shell& shell) {
  auto data = user_data_dir();
  if (!data) return make_error(data.error());
  auto cache = user_cache_dir();
  if (!cache) return make_error(cache.error());
  const auto data_dir = *data / shell.context.config.identifier / "webview";
  const auto cache_dir = *cache / shell.context.config.identifier / "webview";
  if (auto made = make_private_dirs(data_dir); !made) return make_error(made.error());
  if (auto made = make_private_dirs(cache_dir); !made) return make_error(made.error());

  // A persistent data manager keeps the page's local storage (its saved queries) across runs.
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(), "base-cache-directory",
                   cache_dir.c_str(), nullptr)));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  // All requests of the custom scheme go to on_scheme_request with the Shell as data; there is no
  // destroy notify, since the Shell is never freed.
  webkit_web_context_register_uri_scheme(context.get(), kScheme, on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Secure: the page needs a secure context (random UUIDs, module scripts with crossorigin).
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
#ifdef QUORVANTA_DEV_SERVER
  // Lets the development page, which has another origin, reach the scheme through CORS.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#endif
#ifdef QUORVANTA_AUTOMATION
  // Automation is allowed only when the process was started with --automation.
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
#endif
  return context;
}

// Development builds start every window at the development URL. Otherwise the window's url loses
// its leading slashes and joins the origin; for example, "//index.html" becomes kOrigin +
// "/index.html".
std::string start_url(const Shell& shell, const WindowConfig& window) {
#ifdef QUORVANTA_DEV_SERVER
  (void)window;
  const Url& dev = shell.context.config.build.dev_url;
  return dev.origin() + dev.path;
#else
  (void)shell;
  std::string path = window.url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kOrigin) + "/" + path;
#endif
}

// The top window committed to a page that is not ours (a frame sent it to about:srcdoc,
// which `on_decide_policy` cannot tell from the frame's own): our page is loaded again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only committed loads are checked, since by then the view's URI is the page actually shown.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.origin_allowed(origin_of(webkit_web_view_get_uri(view)))) return;
  const ShellWindow* window = shell.window_of(view);
  if (!window) return;
  // Reloads the start URL of the window's configuration; a label with no configuration leaves the
  // page as it is.
  for (const WindowConfig& config : shell.context.config.windows) {
    if (config.label == window->label) {
      webkit_web_view_load_uri(view, start_url(shell, config).c_str());
      return;
    }
  }
}

// Builds one GTK window with a web view from its configuration, wires the policy, load and destroy
// handlers, registers it in `windows` and starts loading its page.
void create_window(Shell& shell, const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_accept_focus(w, config.focus);
  if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // A position is applied only when both x and y are set.
  if (config.x && config.y) gtk_window_move(w, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      // A missing minimum becomes 0 and a missing maximum G_MAXSHORT. For example, only max_width
      // 800 gives a maximum of 800 by G_MAXSHORT.
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  gtk::apply_render_mode(settings.get());
#ifdef NDEBUG
  const bool devtools_default = false;
#else
  const bool devtools_default = true;
#endif
  // The window's own devtools setting wins; without one, devtools are on in debug builds or under
  // automation.
  webkit_settings_set_enable_developer_extras(settings.get(), config.devtools.value_or(devtools_default || shell.automation));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(), "settings",
                                            settings.get(), "is-controlled-by-automation", shell.automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  gtk::show_script_dialogs_as_own(view, shell.context.config.product_name, config.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Closing a window removes it from `windows`, so later requests from its view find no label;
  // closing the last one leaves gtk_main.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer data) {
                     auto& shell = *static_cast<Shell*>(data);
                     for (auto it = shell.windows.begin(); it != shell.windows.end(); ++it) {
                       if (it->window == destroyed) {
                         shell.windows.erase(it);
                         break;
                       }
                     }
                     if (shell.windows.empty()) gtk_main_quit();
                   }),
                   &shell);

  // Registered before the load starts, so requests from this view already map to its label.
  shell.windows.push_back({config.label, window, view});
  webkit_web_view_load_uri(view, start_url(shell, config).c_str());
  if (config.maximized) gtk_window_maximize(w);
  if (config.fullscreen) gtk_window_fullscreen(w);
  // Windows that are not visible are still created and loaded, just not shown.
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(w);
  }
}

}  // namespace

namespace gtk {
// Answers the first window with that label, or null before run or for an unknown label.
GtkWindow* window_for_label(const std::string& label) {
  if (!g_shell) return nullptr;
  for (const ShellWindow& w : g_shell->windows) {
    if (w.label == label) return GTK_WINDOW(w.window);
  }
  return nullptr;
}
}  // namespace gtk

// Builds the Shell in a fixed order: origins, file scope, plugins, application, assets, plugin
// setup, bridge, icon, web context and windows. It then runs the GTK loop and ends the process; it
// returns only with an error.
Error Builder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");

  auto* shell = new Shell;  // never freed: the process ends inside the event loop
  g_shell = shell;
  shell->context = std::move(context);
#ifdef QUORVANTA_AUTOMATION
  shell->automation = command_line_has("--automation");
#else
  (void)command_line_has;
#endif
  // Our own origin is always allowed; development builds add the development server's origin.
  shell->allowed_origins.push_back(kOrigin);
#ifdef QUORVANTA_DEV_SERVER
  shell->allowed_origins.push_back(shell->context.config.build.dev_url.origin());
#endif
  shell->scope = std::make_unique<PathScope>(shell->context.authority.global_scope("fs"));
  shell->plugins = std::move(plugins_);

  Launcher* launcher = nullptr;
  for (auto& plugin : shell->plugins) {
    // When several plugins carry a launcher, the last one wins; with none, the application gets
    // null.
    if (Launcher* l = launcher_of(*plugin)) launcher = l;
  }
  shell->app = std::make_shared<Application>(shell->context.config.identifier, launcher, std::make_shared<Runtime>(),
                                             std::move(state_));
  shell->host = std::make_unique<Host>(*shell);
  // Assets are prepared before any plugin setup or page request can need them.
  shell->context.assets->prepare();
  for (auto& plugin : shell->plugins) {
    // The first failing setup stops the start; later plugins are not set up.
    if (auto ready = plugin->setup(*shell->host); !ready) {
      return make_error("plugin " + plugin->name() + " failed to start: " + ready.error());
    }
  }
  std::vector<Plugin*> plugin_pointers;
  for (auto& plugin : shell->plugins) plugin_pointers.push_back(plugin.get());
  // The bridge gets raw plugin pointers, which the Shell's plugin vector owns for the whole
  // process.
  shell->bridge =
      std::make_unique<Bridge>(shell->context, plugin_pointers, std::move(handler_), shell->app, shell->allowed_origins);

  const Icon& icon = shell->context.default_window_icon;
  // The pixbuf borrows the icon's pixels without a free function, with rows of width × 4 bytes.
  if (icon.rgba) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }

  auto web_context = make_web_context(*shell);
  if (!web_context) return make_error(web_context.error());
  shell->web_context = std::move(*web_context);
  for (const WindowConfig& window : shell->context.config.windows) {
    // Windows with create set to false are skipped; if none remain, run fails.
    if (window.create) create_window(*shell, window);
  }
  if (shell->windows.empty()) return make_error("the configuration creates no window");

  // Returns once the last window is destroyed.
  gtk_main();
  // Command tasks still running are dropped with the process, as is the sidecar's watch.
  std::fflush(stdout);
  // _exit skips destructors and atexit handlers, so buffered output is flushed first.
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace shell
