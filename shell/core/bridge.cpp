#include "shell/core/bridge.hpp"

#include <algorithm>

#include "shell/core/assets.hpp"
#include "shell/core/json_text.hpp"

namespace shell {

BridgeAnswer encode_bridge_answer(bool ok, const std::string& payload, int error_status) {
  if (ok) return {200, payload};
  // The message may quote bytes from anywhere (a sidecar's answer, a file name).
  return {error_status, json_string_text(payload)};
}

bool split_plugin_command(std::string_view name, std::string& plugin, std::string& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return false;
  plugin = std::string(name.substr(0, bar));
  command = std::string(name.substr(bar + 1));
  return true;
}

Bridge::Bridge(const AppContext& context, std::vector<Plugin*> plugins, CommandHandler handler,
               std::shared_ptr<AppHandle> app, std::vector<std::string> allowed_origins)
    : context_(context),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      app_(std::move(app)),
      allowed_origins_(std::move(allowed_origins)) {}

bool Bridge::origin_allowed(std::string_view origin) const {
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) != allowed_origins_.end();
}

constexpr std::string_view kShellVersion = "0.1.0";

// The core groups' queries that cost nothing to answer; the rest of the granted core
// commands are not offered by this shell.
static bool handle_core(const AppContext& context, const std::string& plugin, const std::string& command,
                        const std::string& window, Responder& responder) {
  if (plugin == "window" && command == "title") {
    // Titles are never changed at run time, so the configured one is the window's.
    for (const WindowConfig& w : context.config.windows) {
      if (w.label == window) {
        responder.resolve(w.title);
        return true;
      }
    }
    return false;
  }
  if (plugin != "app") return false;
  if (command == "name") {
    responder.resolve(context.package_info.name);
  } else if (command == "version") {
    const SemVer& v = context.package_info.version;
    responder.resolve(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
  } else if (command == "shell_version") {
    responder.resolve(std::string(kShellVersion));
  } else {
    return false;
  }
  return true;
}

void Bridge::handle(BridgeRequest request, std::shared_ptr<Responder> responder,
                    const std::function<void(int, std::string)>& respond) const {
  settle_on_throw(*responder, [&] { route(std::move(request), responder, respond); });
}

void Bridge::route(BridgeRequest request, const std::shared_ptr<Responder>& responder,
                   const std::function<void(int, std::string)>& respond) const {
  // A page of another origin that got into the view (or a frame inside ours) must never
  // reach the commands: the shown page must be ours, and so must the request's origin.
  // WebKit leaves the Origin header out of same-origin requests, but every cross-origin
  // request (an opaque frame's too, as "null") carries it.
  if ((!request.origin.empty() && !origin_allowed(request.origin)) || !origin_allowed(request.page_origin)) {
    const std::string who = request.origin.empty() ? std::string("an unknown origin") : request.origin;
    respond(kRefusedStatus, json_string_text("calls from " + who + " are not allowed"));
    return;
  }
  // A `no-cors` request, which a sandboxed frame can send, carries no Origin at all; it
  // can set none but the plain headers either, so our own header tells our page's calls.
  const auto marker = request.headers.find(std::string(kBridgeHeader));
  if (marker == request.headers.end() || marker->second != kBridgeHeaderValue) {
    respond(kRefusedStatus, json_string_text("calls without the bridge header are not allowed"));
    return;
  }
  const std::string_view path(request.path);
  if (path.substr(0, kIpcPathPrefix.size()) != kIpcPathPrefix) {
    respond(404, json_string_text("not a command path"));
    return;
  }
  const std::string name = percent_decode(path.substr(kIpcPathPrefix.size()));

  std::string plugin, command;
  if (name.rfind("plugin:", 0) == 0) {
    if (!split_plugin_command(name, plugin, command) ||
        !context_.authority.admits(name, request.window, /*local=*/true)) {
      respond(kRefusedStatus, json_string_text(name + " not allowed on window " + request.window + " by the grants"));
      return;
    }
    PluginCall call;
    call.plugin = plugin;
    call.command = command;
    call.body = std::move(request.body);
    call.headers = std::move(request.headers);
    call.window = request.window;
    call.responder = responder;
    // Raw bodies (the text-file write) are not JSON; such a call has null arguments.
    auto parsed = parse_json(call.body);
    call.args = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
    if (handle_core(context_, plugin, command, request.window, *responder)) return;
    for (Plugin* p : plugins_) {
      if (p->name() == plugin && p->handle(call)) return;
    }
    responder->reject(name + " is not supported by this shell");
    return;
  }

  nlohmann::json args = nlohmann::json::object();
  if (!request.body.empty()) {
    auto parsed = parse_json(request.body);
    if (!parsed) {
      responder->reject("invalid args for command " + name + ": the body is " + parsed.error());
      return;
    }
    args = std::move(*parsed);
  }
  if (!args.is_object()) {
    responder->reject("invalid args for command " + name + ": expected a JSON object");
    return;
  }
  Invocation invocation{name, std::move(args), responder, app_, {}};
  if (!handler_(std::move(invocation))) responder->reject("Command " + name + " not found");
}

}  // namespace shell
