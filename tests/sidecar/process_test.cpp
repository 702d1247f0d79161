// The shipped executable as the application starts it: no arguments, the fixed port, the
// emulators named in its environment, one output line per request.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support.hpp"

extern char **environ;

namespace sidecar::testing {
namespace {

TEST(ServerProcess, ServesOnTheFixedPortWithTheEmulators) {
  const auto &hosts = emulators();
  char out_path[] = "/tmp/sidecar-out-XXXXXX";
  int out_fd = mkstemp(out_path);
  ASSERT_GE(out_fd, 0);

  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("FIRESTORE_EMULATOR_HOST=", 0) && entry.rfind("FIREBASE_AUTH_EMULATOR_HOST=", 0)) env_strings.push_back(entry);
  }
  env_strings.push_back("FIRESTORE_EMULATOR_HOST=" + hosts.firestore);
  env_strings.push_back("FIREBASE_AUTH_EMULATOR_HOST=" + hosts.auth);
  std::vector<char *> envp;
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input closed at once, as when the application lets go of its handle.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  char *argv[] = {const_cast<char *>(SIDECAR_SERVER_BINARY), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SIDECAR_SERVER_BINARY, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  // The server's output so far, shown when the test fails: it says why a server ended or
  // refused (a port it could not listen on, say).
  const auto output = [&] {
    std::ifstream in(out_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };

  // Up once it answers; a server that ends before that will never answer. A loaded machine
  // may take its time to start one, so the bound is generous.
  httplib::Client c("127.0.0.1", kDefaultPort);
  bool up = false, ended = false;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!up && !ended && std::chrono::steady_clock::now() < until) {
    up = static_cast<bool>(c.Get("/health"));
    if (!up) ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!up && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (!up) {
    const std::string text = output();
    unlink(out_path);
    FAIL() << "the server " << (ended ? "ended before it answered" : "did not answer") << " on port " << kDefaultPort
           << "; its output:\n"
           << text;
  }
  std::string project = unique_project("process");
  EXPECT_EQ(get(c, "/health").body["initialized"], false);
  EXPECT_EQ(post(c, "/register-project", fake_credential(project, "-----BEGIN PRIVATE KEY-----TOPSECRET")).status, 200);
  EXPECT_EQ(get(c, "/health").body["initialized"], true);
  EXPECT_EQ(put(c, "/documents/c/d", {{"x", 1}}).status, 200);
  auto q = post(c, "/query/c", {{"conditions", json::array()}});
  EXPECT_EQ(q.body["documents"][0]["data"]["x"], 1);

  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  const std::string text = output();
  unlink(out_path);
  EXPECT_NE(text.find("GET /health 200 "), std::string::npos);
  EXPECT_NE(text.find("POST /query/c 200 "), std::string::npos);
  EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (HasFailure()) std::cout << "The server's output:\n" << text;
}

} // namespace
} // namespace sidecar::testing
