#include "src/lib/service_account_store.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/owner_only_dirs.hpp"

#include "src/lib/http_client.hpp"
#include "src/lib/os_error.hpp"
#include "src/lib/utf8.hpp"

namespace quorvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "service_accounts.json";
constexpr std::string_view kTempPrefix = ".service_accounts.json.";
constexpr std::string_view kTempSuffix = ".tmp";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

shell::Result<void> write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::make_error(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Writes a new owner-only file beside the target, flushes it and renames it over the
// target, so that a save that fails partway leaves the previous file whole and no reader
// ever sees a half-written one.
shell::Result<void> replace_file(const fs::path& target, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                                "." + std::to_string(counter++) + std::string(kTempSuffix));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return shell::make_error(os_error_text(errno));
  auto fail = [&](int error_number) {
    ::unlink(temp.c_str());
    return shell::make_error(os_error_text(error_number));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
  if (auto written = write_all(fd.get(), text); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id in one of our temporary names (".service_accounts.json.<pid>.<n>.tmp"),
// nothing for any other name.
std::optional<pid_t> temp_file_owner(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix || name.size() < kTempPrefix.size() + kTempSuffix.size() ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) {
    return std::nullopt;
  }
  const std::string_view middle =
      name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos || !all_digits(middle.substr(0, dot)) || !all_digits(middle.substr(dot + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  if (std::from_chars(middle.data(), middle.data() + dot, pid).ec != std::errc()) return std::nullopt;
  return pid;
}

// A save killed partway leaves its temporary file, private keys and all. The caller holds
// the store's lock, so none of this process's own is in flight; another running instance
// of the application may be writing one of its own, which stays.
void remove_stale_temp_files(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = temp_file_owner(entry->d_name);
    if (!owner) continue;
    const bool alive_elsewhere = *owner != self && *owner > 0 && (::kill(*owner, 0) == 0 || errno == EPERM);
    if (!alive_elsewhere) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

shell::Result<std::string> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return shell::make_error(os_error_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::make_error(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Inserts under the record's own project id and saves, all under the lock, so that the
// files are written in the order of the changes.
shell::Result<void> insert_and_save(const shell::AppHandle& app, ServiceAccountState& state, ServiceAccount account) {
  std::lock_guard lock(state.mutex);
  std::string id = account.project_id;
  state.accounts.insert_or_assign(std::move(id), std::move(account));
  return save_accounts_to_disk(app, state.accounts);
}

}  // namespace

shell::Result<fs::path> get_service_accounts_path(const shell::AppHandle& app) {
  auto data = app.data_dir();
  if (!data || data->empty()) return shell::make_error("Failed to determine data directory");
  const fs::path dir = *data / app.identifier();
  if (!exists_here(dir)) {
    // The folder will hold private keys.
    if (const int err = shell::create_owner_only_dirs(dir); err != 0) {
      return shell::make_error("Failed to create app data directory: " + os_error_text(err));
    }
  }
  return dir / kFileName;
}

shell::Result<AccountsMap> load_accounts_from_disk(const shell::AppHandle& app) {
  auto path = get_service_accounts_path(app);
  if (!path) return shell::make_error(path.error());
  if (!exists_here(*path)) return AccountsMap{};
  auto text = read_whole_file(*path);
  if (!text) return shell::make_error("Failed to read service accounts file: " + text.error());
  if (!is_valid_utf8(*text)) {
    return shell::make_error("Failed to read service accounts file: stream did not contain valid UTF-8");
  }
  auto accounts = accounts_from_text(*text);
  if (!accounts) return shell::make_error("Failed to parse service accounts JSON: " + accounts.error());
  return accounts;
}

shell::Result<void> save_accounts_to_disk(const shell::AppHandle& app, const AccountsMap& accounts) {
  auto path = get_service_accounts_path(app);
  if (!path) return shell::make_error(path.error());
  auto text = accounts_to_text(accounts);
  if (!text) return shell::make_error("Failed to serialize service accounts: " + text.error());
  remove_stale_temp_files(path->parent_path());
  if (auto written = replace_file(*path, *text); !written) {
    return shell::make_error("Failed to write service accounts to disk: " + written.error());
  }
  return {};
}

shell::Result<void> store_service_account(const shell::AppHandle& app, ServiceAccountState& state,
                                          const nlohmann::json& service_account) {
  auto account = service_account_from_value(service_account);
  if (!account) return shell::make_error("Invalid service account format: " + account.error());
  return insert_and_save(app, state, std::move(*account));
}

shell::Result<void> add_service_account(const shell::AppHandle& app, ServiceAccountState& state,
                                        const nlohmann::json& service_account) {
  auto response = http::post_json(std::string(SERVER_URL) + "/register-project", service_account);
  if (!response) return shell::make_error("Failed to register additional project: " + response.error());
  if (!response->success()) {
    return shell::make_error("Server error: " + response->body.value_or("Unknown error"));
  }
  auto account = service_account_from_value(service_account);
  if (!account) return shell::make_error("Invalid service account format after registration: " + account.error());
  return insert_and_save(app, state, std::move(*account));
}

shell::Result<void> clear_service_account(const shell::AppHandle& app, ServiceAccountState& state) {
  // The lock is held through the deletion: a store that comes in between must find its
  // record saved in a new file, not deleted with the old one.
  std::lock_guard lock(state.mutex);
  state.accounts.clear();
  auto path = get_service_accounts_path(app);
  if (!path) return shell::make_error(path.error());
  remove_stale_temp_files(path->parent_path());
  if (exists_here(*path) && ::unlink(path->c_str()) != 0) {
    return shell::make_error("Failed to delete service accounts file: " + os_error_text(errno));
  }
  return {};
}

shell::Result<nlohmann::json> load_service_accounts(const shell::AppHandle& app, ServiceAccountState& state) {
  // Reading under the lock keeps a concurrent store from being dropped by a replacement
  // made from a file that was read before that store saved.
  std::lock_guard lock(state.mutex);
  auto loaded = load_accounts_from_disk(app);
  if (!loaded) return shell::make_error(loaded.error());
  state.accounts = *loaded;
  nlohmann::json answer = nlohmann::json::object();
  for (const auto& [id, account] : *loaded) answer[id] = service_account_to_value(account);
  return answer;
}

}  // namespace quorvanta
