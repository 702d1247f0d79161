// A test application handle: its own temporary data folder, a real run time and launcher,
// and managed state registered by type.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.hpp"
#include "shell/core/invocation.hpp"
#include "src/lib/service_account_store.hpp"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TestApp final : public shell::AppHandle {
 public:
  // `data_dir` nullopt: the data folder cannot be determined.
  explicit TestApp(std::optional<std::filesystem::path> data_dir,
                   std::unique_ptr<shell::Launcher> launcher = nullptr);

  std::string identifier() const override { return "dev.quorvanta.test"; }
  shell::Result<std::filesystem::path> data_dir() const override;
  shell::Launcher& launcher() override { return *launcher_; }
  shell::Runtime& runtime() override { return runtime_; }

  std::shared_ptr<quorvanta::ServiceAccountState> accounts() const { return accounts_; }
  // Runs `hook` at the start of every later data_dir() call (the store resolves the path
  // through it), from the calling thread; set it before the calls that should meet it.
  void on_data_dir(std::function<void()> hook) { data_dir_hook_ = std::move(hook); }
  std::filesystem::path accounts_file() const { return *data_dir_ / identifier() / "service_accounts.json"; }

 protected:
  std::shared_ptr<void> state_by_type(std::type_index type) const override;

 private:
  std::optional<std::filesystem::path> data_dir_;
  std::unique_ptr<shell::Launcher> launcher_;
  std::function<void()> data_dir_hook_;
  shell::Runtime runtime_{4};
  std::shared_ptr<quorvanta::ServiceAccountState> accounts_ = std::make_shared<quorvanta::ServiceAccountState>();
};

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text on success, the message on failure
};

// One page call through the dispatcher.
struct Call {
  bool taken = false;
  std::future<Answer> answer;
  std::shared_ptr<shell::Responder> responder;
};
Call dispatch(const std::shared_ptr<TestApp>& app, const std::string& command,
              nlohmann::json args = nlohmann::json::object());
// Dispatches and waits for the answer (fails the test when the call is not taken).
Answer call(const std::shared_ptr<TestApp>& app, const std::string& command,
            nlohmann::json args = nlohmann::json::object());

nlohmann::json credential(const std::string& project_id);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// Sets or clears an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes writes beyond `bytes` fail with EFBIG for the object's life: a way to make a save
// fail partway that works even for root.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(unsigned long bytes);
  ~ScopedFileSizeLimit();

 private:
  unsigned long old_soft_ = 0;
};

}  // namespace testing_support
