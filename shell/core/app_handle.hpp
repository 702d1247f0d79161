// What a command is given of the running application: identity, folders, launcher, run
// time and managed state. Implemented by the window shell; tests give their own.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <typeindex>

#include "shell/core/launcher.hpp"
#include "shell/core/result.hpp"
#include "shell/core/runtime.hpp"

namespace shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application identifier of the compiled-in configuration (reverse-domain text).
  virtual std::string identifier() const = 0;
  // The per-user application-data folder ($XDG_DATA_HOME, else ~/.local/share), without
  // the identifier appended.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Launcher& launcher() = 0;
  virtual Runtime& runtime() = 0;

  // Managed state: one value per type, registered before the event loop starts.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_by_type(std::type_index(typeid(T))));
  }

 protected:
  virtual std::shared_ptr<void> state_by_type(std::type_index type) const = 0;
};

}  // namespace shell
