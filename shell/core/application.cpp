/*
 * Finds the user's XDG data and cache folders and implements the application handle over a fixed
 * identifier, launcher, runtime and type-keyed state map.
 */
#include "shell/core/application.hpp"

#include <cstdlib>

namespace shell {

static Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    // The XDG rules say a relative value is to be ignored.
    if (path.is_absolute()) return path;
  }
  const char* home = std::getenv("HOME");
  // HOME must be set, non-empty and absolute; e.g. XDG_DATA_HOME="data" with HOME="/home/u" gives
  // "/home/u/.local/share".
  if (!home || !*home || !std::filesystem::path(home).is_absolute()) {
    return make_error("no home folder to place the data folder in");
  }
  return std::filesystem::path(home) / fallback_below_home;
}

Result<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

namespace {
class MissingLauncher final : public Launcher {
 public:
  Result<std::unique_ptr<Command>> sidecar(const std::string&) override {
    return make_error("no launcher is registered");
  }
};
}  // namespace

Application::Application(std::string identifier, Launcher* launcher, std::shared_ptr<Runtime> runtime,
                         std::map<std::type_index, std::shared_ptr<void>> state)
    : identifier_(std::move(identifier)), runtime_(std::move(runtime)), state_(std::move(state)) {
  // A null launcher is replaced by an owned MissingLauncher, so launcher() can always dereference;
  // a launcher that is passed in is not owned here.
  if (!launcher) {
    missing_launcher_ = std::make_unique<MissingLauncher>();
    launcher = missing_launcher_.get();
  }
  launcher_ = launcher;
}

// An unregistered type yields a null pointer, which state<T>() passes on unchecked.
std::shared_ptr<void> Application::state_by_type(std::type_index type) const {
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

}  // namespace shell
