// The platform-neutral plugins: the process launcher, the log facility and the
// file-system access.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/core/app_context.hpp"
#include "shell/core/application.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/grants.hpp"
#include "shell/core/log_record.hpp"
#include "shell/core/plugin.hpp"

namespace shell {

namespace {

// Owns the launcher under the plugin name "shell". Its `handle` returns false for every command,
// so the shell rejects each page call to it as not found. `launcher_of` is how the native side
// reaches the launcher.
class LauncherPlugin final : public Plugin {
 public:
  explicit LauncherPlugin(std::unique_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}
  std::string name() const override { return "shell"; }
  // The page may not start processes; the launcher serves only the native side.
  bool handle(PluginCall&) override { return false; }
  Launcher* launcher() { return launcher_.get(); }

 private:
  std::unique_ptr<Launcher> launcher_;
};

class LogPlugin final : public Plugin {
 public:
  std::string name() const override { return "log"; }

  // A missing data folder or an unopenable log file is printed to stderr but setup still succeeds.
  // `file_` then stays null and records go to stdout only. The file is
  // "<data>/<identifier>/logs/<product_name>.log".
  Result<void> setup(PluginHost& host) override {
    const AppContext& context = host.context();
    auto data = user_data_dir();
    if (!data) {
      std::fprintf(stderr, "log file disabled: %s\n", data.error().c_str());
      return {};
    }
    auto file = LogFile::open(*data / context.config.identifier / "logs", context.config.product_name + ".log");
    // The log file is a convenience; standard output still gets every record.
    if (!file) {
      std::fprintf(stderr, "log file disabled: %s\n", file.error().c_str());
      return {};
    }
    file_ = std::move(*file);
    return {};
  }

  // Each rejection returns true, because the command was taken and has been settled. The level
  // must be a JSON integer from 1 to 5, so 0, 6 or 2.5 are refused.
  bool handle(PluginCall& call) override {
    if (call.command != "log") return false;
    const nlohmann::json& args = call.args;
    if (!args.is_object()) {
      call.responder->reject("invalid args for command log: expected a JSON object");
      return true;
    }
    auto level_it = args.find("level");
    std::optional<LogLevel> level;
    if (level_it != args.end() && level_it->is_number_integer()) level = log_level_from_number(level_it->get<int64_t>());
    if (!level) {
      call.responder->reject("invalid args `level` for command `log`: expected a number from 1 to 5");
      return true;
    }
    auto message_it = args.find("message");
    if (message_it == args.end() || !message_it->is_string()) {
      call.responder->reject("invalid args `message` for command `log`: expected a string");
      return true;
    }
    std::optional<std::string> location;
    // A location that is absent or not a string gives the target "webview"; a string gives
    // "webview:<location>".
    if (auto it = args.find("location"); it != args.end() && it->is_string()) location = it->get<std::string>();
    const std::string line = format_log_record(std::chrono::system_clock::now(), webview_log_target(location), *level,
                                               message_it->get_ref<const std::string&>());
    // Every record is flushed to stdout at once, then appended to the file when there is one. The
    // call resolves with JSON null.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (file_) file_->write_line(line);
    call.responder->resolve(nullptr);
    return true;
  }

 private:
  std::unique_ptr<LogFile> file_;
};

// Creates or truncates the file with mode 0644, before the umask. Loops because `write` may take
// only part of the bytes, and retries on EINTR. errno is saved before `close`, which could
// overwrite it. The result of `close` is checked too, since a write error may first show there.
Result<void> write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error("failed to open " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return make_error("failed to write " + path.string() + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return make_error("failed to write " + path.string() + ": " + std::strerror(errno));
  return {};
}

class FsPlugin final : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  Result<void> setup(PluginHost& host) override {
    host_ = &host;
    return {};
  }

  // The path comes percent-decoded from a header and the bytes from the body. The options header
  // is only checked to be a JSON object or null, and its contents are not used.
  bool handle(PluginCall& call) override {
    if (call.command != "write_text_file") return false;
    auto path_it = call.headers.find("path");
    if (path_it == call.headers.end() || path_it->second.empty()) {
      call.responder->reject("write_text_file: missing the path header");
      return true;
    }
    const std::filesystem::path path(percent_decode(path_it->second));
    if (auto options = call.headers.find("options"); options != call.headers.end() && !options->second.empty()) {
      const auto parsed = nlohmann::json::parse(percent_decode(options->second), nullptr, false);
      if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_null())) {
        call.responder->reject("write_text_file: the options header is not a JSON object");
        return true;
      }
    }
    // Checked before any work is queued. A relative path is always refused here.
    if (!host_->fs_scope().allows(path)) {
      call.responder->reject("forbidden path: " + path.string() + " is not in the file-system scope");
      return true;
    }
    // The responder is copied so that it outlives `call`. The body is moved into the task, which
    // settles the call from the runtime's thread.
    auto responder = call.responder;
    host_->app()->runtime().spawn([path, bytes = std::move(call.body), responder] {
      if (auto written = write_whole_file(path, bytes); !written) {
        responder->reject(written.error());
      } else {
        responder->resolve(nullptr);
      }
    });
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> launcher_plugin(std::unique_ptr<Launcher> launcher) {
  return std::make_unique<LauncherPlugin>(std::move(launcher));
}
std::unique_ptr<Plugin> log_plugin() { return std::make_unique<LogPlugin>(); }
std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<FsPlugin>(); }

// Null for any plugin that is not the launcher plugin.
Launcher* launcher_of(Plugin& plugin) {
  auto* launcher = dynamic_cast<LauncherPlugin*>(&plugin);
  return launcher ? launcher->launcher() : nullptr;
}

}  // namespace shell
