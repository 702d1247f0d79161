// Assembles the application: plugins, managed state and the command handler, then builds
// the window from the application context and runs the event loop.
//
// Thread-safety: use from the main thread only.
#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "shell/core/app_context.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/result.hpp"

namespace shell {

class Builder {
 public:
  Builder() = default;

  Builder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  // Registers one value per type; commands reach it through AppHandle::state<T>().
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  // Replaces the default handler, which takes no command.
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Builds the application (its plugins, the windows of the configuration) and runs the
  // event loop on the calling thread. When the user quits, the process ends inside with
  // the loop's exit code. Returns only when the application could not be built, with the
  // reason. Implemented by the platform layer.
  Error run(AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler handler_ = [](Invocation) { return false; };
};

}  // namespace shell
