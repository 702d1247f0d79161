#include "shell/core/posix_launcher.hpp"

namespace shell {

Result<std::unique_ptr<Command>> PosixLauncher::sidecar(const std::string& name) {
  (void)name;
  return make_error("not implemented yet");
}

}  // namespace shell
