// Starting and stopping the sidecar with the stub `server` beside the test executable,
// fake lsof/kill on PATH and, where listeners matter, the real lsof behind the fake.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <thread>

#include <gtest/gtest.h>

#include "shell/core/posix_launcher.hpp"
#include "src/lib/dispatcher.hpp"
#include "src/lib/http_client.hpp"
#include "src/lib/server_control.hpp"
#include "tests/backend/support/fake_sidecar.hpp"
#include "tests/backend/support/fake_tools.hpp"
#include "tests/backend/support/test_app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

bool health_ok() {
  auto r = quorvanta::http::get(std::string(quorvanta::SERVER_URL) + "/health", 1s);
  return r && r->success();
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// What standard output holds so far while gtest captures it: the capture is a file behind
// descriptor 1, which can be read again from the start without ending the capture.
std::string captured_stdout_so_far() {
  std::cout.flush();
  std::ifstream in("/proc/self/fd/1", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProcessControlTest : public testing::Test {
 protected:
  void SetUp() override {
    quorvanta::SERVER_RUNNING.store(false);
    ASSERT_TRUE(wait_for([] { return !health_ok(); }, 5s)) << "something still answers on the port";
  }

  void TearDown() override {
    for (pid_t pid : stub_pids()) ::kill(pid, SIGKILL);
    wait_for([] { return !health_ok(); }, 5s);
  }

  std::vector<pid_t> stub_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(pid_file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  TempDir tmp;
  fs::path pid_file = tmp.path() / "stub.pids";
  ScopedEnv pid_env{"STUB_PID_FILE", pid_file.string()};
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>(tmp.path());
};

TEST_F(ProcessControlTest, FlagSetAndHealthyLaunchesNothing) {
  FakeTools tools;
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  quorvanta::SERVER_RUNNING.store(true);
  Answer a = call(app, "start_server");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(sidecar.count("GET", "/health"), 1u);
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_TRUE(stub_pids().empty());
  EXPECT_TRUE(quorvanta::SERVER_RUNNING.load());
}

TEST_F(ProcessControlTest, ReplacesAListenerThenStopKillsTheNewSidecar) {
  if (std::string(REAL_LSOF).empty()) GTEST_SKIP() << "lsof is not installed";
  FakeTools tools;
  // An earlier sidecar that still listens.
  auto old_spawn = (*shell::PosixLauncher().sidecar("server"))->spawn();
  ASSERT_TRUE(old_spawn.ok()) << old_spawn.error();
  const pid_t old_pid = old_spawn->child->pid();
  ASSERT_TRUE(wait_for(health_ok, 5s));

  testing::internal::CaptureStdout();
  const auto started = Clock::now();
  Answer a = call(app, "start_server");
  const auto took = Clock::now() - started;
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_TRUE(quorvanta::SERVER_RUNNING.load());
  EXPECT_GE(took, 1500ms);  // 500 ms after the kill, then one second before the first poll

  const auto old_events = [&] {
    std::vector<shell::CommandEvent> events;
    while (auto e = old_spawn->events->receive()) events.push_back(*e);
    return events;
  }();
  ASSERT_FALSE(old_events.empty());
  EXPECT_EQ(old_events.back().terminated.signal, SIGKILL);

  const auto pids = stub_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], old_pid);
  const pid_t new_pid = pids[1];
  EXPECT_TRUE(alive(new_pid));
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{"lsof -i :45565", "lsof -t -a -i :45565 -sTCP:LISTEN",
                                                     "kill -9 " + std::to_string(old_pid)}));

  Answer stopped = call(app, "stop_server");
  ASSERT_TRUE(stopped.ok) << stopped.payload;
  EXPECT_FALSE(quorvanta::SERVER_RUNNING.load());
  EXPECT_TRUE(wait_for([&] { return !alive(new_pid); }, 3s));
  // The monitor writes its last line from a thread of its own once it has seen the end.
  const auto monitor_ended = [] {
    return captured_stdout_so_far().find("Server terminated with status: ") != std::string::npos;
  };
  EXPECT_TRUE(wait_for(monitor_ended, 5s));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Server stdout: stub listening\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Server terminated with status: TerminatedPayload { code: None, signal: Some(9) }\n"),
            std::string::npos)
      << out;
}

pid_t spawn_sleeper() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST_F(ProcessControlTest, KillsEveryListedListenerInOneRunButNeverItselfOrOddIds) {
  FakeTools tools;
  const pid_t a = spawn_sleeper(), b = spawn_sleeper();
  tools.lsof_pids(std::to_string(a) + "\n" + std::to_string(b) + "\n" + std::to_string(::getpid()) +
                  "\n1\n0\n-1\n12ab\n");
  const auto started = Clock::now();
  auto killed = quorvanta::kill_process_on_port(45565);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_GE(took, 500ms);
  EXPECT_EQ(tools.calls().back(), "kill -9 " + std::to_string(a) + " " + std::to_string(b));
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

TEST_F(ProcessControlTest, NothingListedMeansNoKillAndNoWait) {
  FakeTools tools;
  tools.lsof_pids("");
  const auto started = Clock::now();
  ASSERT_TRUE(quorvanta::kill_process_on_port(45565).ok());
  EXPECT_LT(Clock::now() - started, 400ms);
  EXPECT_EQ(tools.calls(), std::vector<std::string>{"lsof -t -a -i :45565 -sTCP:LISTEN"});
}

TEST_F(ProcessControlTest, SidecarThatExitsAtOnceIsPolledTenTimes) {
  FakeTools tools;
  ScopedEnv mode("STUB_MODE", "exit");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto started = Clock::now();
  Answer a = call(app, "start_server");
  const auto took = Clock::now() - started;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Server failed to start after maximum attempts");
  EXPECT_GE(took, 10s);
  EXPECT_FALSE(quorvanta::SERVER_RUNNING.load());
  EXPECT_NE(out.find("Server stdout: bye\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Server terminated with status: TerminatedPayload { code: Some(3), signal: None }\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("Server stderr: \xEF\xBF\xBD broken\n\n"), std::string::npos) << err;
}

class FailingLauncher final : public shell::Launcher {
 public:
  shell::Result<std::unique_ptr<shell::Command>> sidecar(const std::string&) override {
    return shell::make_error("cannot determine the running executable's folder: gone");
  }
};

TEST_F(ProcessControlTest, LauncherFailures) {
  FakeTools tools;
  tools.lsof_listing("");
  TempDir empty;
  auto missing = std::make_shared<TestApp>(tmp.path(), std::make_unique<shell::PosixLauncher>(empty.path()));
  Answer a = call(missing, "start_server");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload.rfind("Failed to spawn server: ", 0), 0u) << a.payload;
  EXPECT_NE(a.payload.find("No such file or directory"), std::string::npos) << a.payload;

  auto no_path = std::make_shared<TestApp>(tmp.path(), std::make_unique<FailingLauncher>());
  Answer b = call(no_path, "start_server");
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.payload, "Failed to create sidecar command: cannot determine the running executable's folder: gone");
  EXPECT_FALSE(quorvanta::SERVER_RUNNING.load());
}

TEST_F(ProcessControlTest, WithoutLsofThePortCountsAsFree) {
  FakeTools tools(/*with_lsof=*/false);
  auto killed = quorvanta::kill_process_on_port(45565);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "Failed to execute lsof: No such file or directory (os error 2)");
  EXPECT_FALSE(quorvanta::is_port_in_use(45565));

  Answer a = call(app, "start_server");
  ASSERT_TRUE(a.ok) << a.payload;
  ASSERT_EQ(stub_pids().size(), 1u);
  // stop_server cannot see the sidecar without lsof, so it leaves it running.
  Answer stopped = call(app, "stop_server");
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(alive(stub_pids()[0]));
  EXPECT_TRUE(tools.calls().empty());
}

TEST_F(ProcessControlTest, OverlappingStartsRunSideBySide) {
  FakeTools tools;
  tools.lsof_listing("");
  ScopedEnv mode("STUB_MODE", "stdin");  // ends when start_server lets go of it
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  const auto started = Clock::now();
  Call first = dispatch(app, "start_server");
  Call second = dispatch(app, "start_server");
  // The dispatcher only hands the calls over.
  EXPECT_LT(Clock::now() - started, 100ms);
  ASSERT_TRUE(first.taken && second.taken);
  Answer a = first.answer.get(), b = second.answer.get();
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_TRUE(b.ok) << b.payload;
  EXPECT_LT(Clock::now() - started, 1900ms);
  EXPECT_EQ(stub_pids().size(), 2u);
}

}  // namespace
