// The application handle the shell gives to commands.
//
// Thread-safety: every member may be called from any thread; the state map is fixed
// before the event loop starts.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "shell/core/app_handle.hpp"

namespace shell {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. Fails with
// "no home folder to place the data folder in" when neither is usable.
Result<std::filesystem::path> user_data_dir();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
Result<std::filesystem::path> user_cache_dir();

class Application final : public AppHandle {
 public:
  // `launcher` may be null: sidecar() then fails with "no launcher is registered".
  Application(std::string identifier, Launcher* launcher, std::shared_ptr<Runtime> runtime,
              std::map<std::type_index, std::shared_ptr<void>> state);

  std::string identifier() const override { return identifier_; }
  Result<std::filesystem::path> data_dir() const override { return user_data_dir(); }
  Launcher& launcher() override { return *launcher_; }
  Runtime& runtime() override { return *runtime_; }

 protected:
  std::shared_ptr<void> state_by_type(std::type_index type) const override;

 private:
  std::string identifier_;
  std::unique_ptr<Launcher> missing_launcher_;
  Launcher* launcher_;
  std::shared_ptr<Runtime> runtime_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace shell
