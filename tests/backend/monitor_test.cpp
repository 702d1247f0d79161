#include <deque>

#include <gtest/gtest.h>

#include "src/lib/server_control.hpp"

namespace {

using shell::CommandEvent;

class ScriptedChannel final : public shell::EventChannel {
 public:
  explicit ScriptedChannel(std::deque<CommandEvent> events) : events_(std::move(events)) {}
  std::optional<CommandEvent> receive() override {
    if (events_.empty()) return std::nullopt;
    CommandEvent e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  std::deque<CommandEvent> events_;
};

CommandEvent terminated(std::optional<int32_t> code, std::optional<int32_t> signal) {
  return {CommandEvent::Kind::Terminated, {}, {code, signal}};
}

TEST(MonitorServerOutput, EchoesEachEventWithItsPrefix) {
  quorvanta::SERVER_GENERATION.store(1);
  quorvanta::SERVER_RUNNING.store(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  quorvanta::monitor_server_output(
      std::make_shared<ScriptedChannel>(std::deque<CommandEvent>{
          {CommandEvent::Kind::Stdout, "ready on 45565\n", {}},
          {CommandEvent::Kind::Stderr, "bad \xC3\x28 byte\r\n", {}},
          {CommandEvent::Kind::Stdout, "no line end", {}},
          terminated(std::nullopt, 9),
      }),
      1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "Server stdout: ready on 45565\n\n"
            "Server stdout: no line end\n"
            "Server terminated with status: TerminatedPayload { code: None, signal: Some(9) }\n");
  EXPECT_EQ(err, "Server stderr: bad \xEF\xBF\xBD( byte\r\n\n");
  EXPECT_FALSE(quorvanta::SERVER_RUNNING.load());
}

TEST(MonitorServerOutput, LauncherErrorClearsTheFlag) {
  quorvanta::SERVER_GENERATION.store(3);
  quorvanta::SERVER_RUNNING.store(true);
  testing::internal::CaptureStderr();
  quorvanta::monitor_server_output(
      std::make_shared<ScriptedChannel>(std::deque<CommandEvent>{{CommandEvent::Kind::Error, "pipe broke", {}}}), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Server error: pipe broke\n");
  EXPECT_FALSE(quorvanta::SERVER_RUNNING.load());
}

TEST(MonitorServerOutput, EndOfAReplacedSidecarLeavesTheFlagOfItsSuccessor) {
  quorvanta::SERVER_GENERATION.store(8);
  quorvanta::SERVER_RUNNING.store(true);
  testing::internal::CaptureStdout();
  quorvanta::monitor_server_output(
      std::make_shared<ScriptedChannel>(std::deque<CommandEvent>{terminated(std::nullopt, 9)}), 7);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(quorvanta::SERVER_RUNNING.load());
}

TEST(DescribeTerminated, DebugFormOfThePayload) {
  EXPECT_EQ(quorvanta::describe_terminated({0, std::nullopt}), "TerminatedPayload { code: Some(0), signal: None }");
  EXPECT_EQ(quorvanta::describe_terminated({-1, 15}), "TerminatedPayload { code: Some(-1), signal: Some(15) }");
  EXPECT_EQ(quorvanta::describe_terminated({}), "TerminatedPayload { code: None, signal: None }");
}

}  // namespace
