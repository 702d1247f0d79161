#include "shell/core/posix_launcher.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "tests/backend/support/test_app.hpp"

namespace {

using shell::CommandEvent;
using namespace testing_support;

std::vector<CommandEvent> drain(shell::EventChannel& channel) {
  std::vector<CommandEvent> events;
  while (auto e = channel.receive()) events.push_back(*e);
  return events;
}

TEST(PosixLauncher, DeliversLinesAndTheExitOfTheExecutableBesideUs) {
  ScopedEnv mode("STUB_MODE", "exit");
  shell::PosixLauncher launcher;
  auto command = launcher.sidecar("server");
  ASSERT_TRUE(command.ok()) << command.error();
  auto spawned = (*command)->spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  EXPECT_GT(spawned->child->pid(), 1);
  const auto events = drain(*spawned->events);
  ASSERT_EQ(events.size(), 3u);
  std::string out, err;
  for (size_t k = 0; k < 2; ++k) {
    (events[k].kind == CommandEvent::Kind::Stdout ? out : err) = events[k].bytes;
  }
  EXPECT_EQ(out, "bye\n");
  EXPECT_EQ(err, "\xff broken\n");
  EXPECT_EQ(events[2].kind, CommandEvent::Kind::Terminated);
  EXPECT_EQ(events[2].terminated.code, 3);
  EXPECT_EQ(events[2].terminated.signal, std::nullopt);
}

TEST(PosixLauncher, DroppingTheChildClosesItsInputOnly) {
  ScopedEnv mode("STUB_MODE", "stdin");
  shell::PosixLauncher launcher;
  auto spawned = (*launcher.sidecar("server"))->spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto events = spawned->events;
  spawned->child.reset();
  const auto all = drain(*events);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, CommandEvent::Kind::Terminated);
  EXPECT_EQ(all.back().terminated.code, 0);
}

TEST(PosixLauncher, MissingExecutableFailsToSpawn) {
  TempDir empty;
  shell::PosixLauncher launcher(empty.path());
  auto command = launcher.sidecar("server");
  ASSERT_TRUE(command.ok());
  auto spawned = (*command)->spawn();
  ASSERT_FALSE(spawned.ok());
  EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
}

}  // namespace
