// The launcher on Linux: posix_spawn for the child, a pidfd to reap exactly that child.
//
// It never reaps with waitpid(-1) and installs no SIGCHLD handler: GLib and WebKit have
// children of their own, and taking their exit statuses would break them.
//
// Thread-safety: as `shell::Launcher`. Each spawned child gets one watcher thread that
// reads its output and reaps it; the thread ends after the Terminated event.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/core/launcher.hpp"

namespace shell {

class PosixLauncher final : public Launcher {
 public:
  // Looks for executables in the folder of the running executable (/proc/self/exe).
  PosixLauncher() = default;
  // Looks for executables in `folder` instead.
  explicit PosixLauncher(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Fails with "cannot determine the running executable's folder: <reason>" when
  // /proc/self/exe cannot be read.
  Result<std::unique_ptr<Command>> sidecar(const std::string& name) override;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace shell
