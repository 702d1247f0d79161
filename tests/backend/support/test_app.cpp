#include "tests/backend/support/test_app.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "shell/core/posix_launcher.hpp"
#include "src/lib/dispatcher.hpp"

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorvanta-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestApp::TestApp(std::optional<fs::path> data_dir, std::unique_ptr<shell::Launcher> launcher)
    : data_dir_(std::move(data_dir)),
      launcher_(launcher ? std::move(launcher) : std::make_unique<shell::PosixLauncher>()) {}

shell::Result<fs::path> TestApp::data_dir() const {
  if (data_dir_hook_) data_dir_hook_();
  if (!data_dir_) return shell::make_error("no home folder");
  return *data_dir_;
}

std::shared_ptr<void> TestApp::state_by_type(std::type_index type) const {
  if (type == std::type_index(typeid(quorvanta::ServiceAccountState))) return accounts_;
  return nullptr;
}

Call dispatch(const std::shared_ptr<TestApp>& app, const std::string& command, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  Call c;
  c.answer = promise->get_future();
  c.responder = std::make_shared<shell::Responder>(
      [promise](bool ok, std::string payload) { promise->set_value(Answer{ok, std::move(payload)}); });
  shell::Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.responder = c.responder;
  inv.app = app;
  c.taken = quorvanta::dispatch_command(std::move(inv));
  return c;
}

Answer call(const std::shared_ptr<TestApp>& app, const std::string& command, nlohmann::json args) {
  Call c = dispatch(app, command, std::move(args));
  EXPECT_TRUE(c.taken) << command;
  if (!c.taken) return {false, "not taken"};
  if (c.answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer in time"};
  return c.answer.get();
}

nlohmann::json credential(const std::string& project_id) {
  return {{"type", "service_account"},
          {"project_id", project_id},
          {"private_key_id", "key-" + project_id},
          {"private_key", "-----BEGIN PRIVATE KEY-----\nMIIB" + project_id + "\n-----END PRIVATE KEY-----\n"},
          {"client_email", "svc@" + project_id + ".iam.gserviceaccount.com"},
          {"client_id", "1234"}};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  old_soft_ = lim.rlim_cur;
  lim.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &lim);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = old_soft_;
  setrlimit(RLIMIT_FSIZE, &lim);
}

}  // namespace testing_support
