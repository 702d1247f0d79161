// The interface between the shell and its plugins, which serve the page's calls of the
// shell's own commands ("plugin:<plugin>|<command>").
//
// Thread-safety: `setup` and `handle` are called on the main loop. A plugin that does
// blocking work moves it to the run time and settles the responder from there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/result.hpp"

namespace shell {

struct AppContext;
class PathScope;

// One admitted call of a plugin command. The grant check has already passed.
struct PluginCall {
  std::string plugin;   // e.g. "fs"
  std::string command;  // e.g. "write_text_file"
  nlohmann::json args;  // the JSON argument object; null when the body is not JSON
  std::string body;     // the raw request body
  std::map<std::string, std::string> headers;  // header names in lower case
  std::string window;   // label of the calling window
  std::shared_ptr<Responder> responder;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual const AppContext& context() const = 0;
  virtual std::shared_ptr<AppHandle> app() const = 0;
  // Paths the file-system commands may reach; the dialog plugin admits picked paths.
  virtual PathScope& fs_scope() = 0;
  // Runs `fn` on the main loop; may be called from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plugin part of the command keys it serves ("log", "fs", "dialog", ...).
  virtual std::string name() const = 0;
  // Called once when the application is built, before the window opens. A failure stops
  // the application from starting.
  virtual Result<void> setup(PluginHost& host) {
    (void)host;
    return {};
  }
  // Answers false when the plugin has no such command (the shell then rejects the call as
  // not supported); otherwise it settles `call.responder` exactly once, now or later.
  virtual bool handle(PluginCall& call) = 0;
};

// The plugins `run` registers. The launcher, log and file-system plugins are platform
// neutral; the URL opener and the dialogs are provided by the platform layer.
std::unique_ptr<Plugin> launcher_plugin(std::unique_ptr<Launcher> launcher);
std::unique_ptr<Plugin> log_plugin();
std::unique_ptr<Plugin> fs_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> dialog_plugin();

// The launcher that a registered launcher plugin carries, or null.
Launcher* launcher_of(Plugin& plugin);

}  // namespace shell
