// Routing of page calls: the origin check, the grant check, plugin commands and the
// hand-over to the command handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "config/app_context.hpp"
#include "shell/core/application.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/grants.hpp"

namespace {

struct Answer {
  bool settled = false;
  bool ok = false;
  int status = 0;
  std::string payload;
};

class Host final : public shell::PluginHost {
 public:
  Host(const shell::AppContext& context, std::shared_ptr<shell::AppHandle> app)
      : context_(context), app_(std::move(app)), scope_(context.authority.global_scope("fs")) {}
  const shell::AppContext& context() const override { return context_; }
  std::shared_ptr<shell::AppHandle> app() const override { return app_; }
  shell::PathScope& fs_scope() override { return scope_; }
  void post_to_main(std::function<void()> fn) override { fn(); }

 private:
  const shell::AppContext& context_;
  std::shared_ptr<shell::AppHandle> app_;
  shell::PathScope scope_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvanta-bridge-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    context_ = quorvanta::build_app_context();
    app_ = std::make_shared<shell::Application>(context_.config.identifier, nullptr, std::make_shared<shell::Runtime>(1),
                                                std::map<std::type_index, std::shared_ptr<void>>{});
    host_ = std::make_unique<Host>(context_, app_);
    fs_ = shell::fs_plugin();
    log_ = shell::log_plugin();
    ASSERT_TRUE(fs_->setup(*host_));
    ASSERT_TRUE(log_->setup(*host_));
    bridge_ = std::make_unique<shell::Bridge>(
        context_, std::vector<shell::Plugin*>{fs_.get(), log_.get()},
        [this](shell::Invocation invocation) {
          handled_.push_back(invocation.command);
          if (invocation.command != "known") return false;
          EXPECT_EQ(invocation.app, app_);
          invocation.responder->resolve(invocation.args);
          return true;
        },
        app_, std::vector<std::string>{"quorvanta://localhost"});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Answer call(const std::string& path, std::string body = "{}", std::string origin = "",
              std::string page = "quorvanta://localhost", std::map<std::string, std::string> headers = {}) {
    Answer answer;
    auto done = std::make_shared<std::promise<void>>();
    auto responder = std::make_shared<shell::Responder>([&answer, done](bool ok, std::string payload) {
      answer.settled = true;
      answer.ok = ok;
      answer.status = ok ? 200 : 400;
      answer.payload = std::move(payload);
      done->set_value();
    });
    bool direct = false;
    bridge_->handle({path, origin, page, "main", std::move(headers), std::move(body)}, responder,
                    [&](int status, std::string b) {
                      direct = true;
                      answer.status = status;
                      answer.payload = nlohmann::json::parse(b).get<std::string>();
                    });
    if (!direct) done->get_future().wait_for(std::chrono::seconds(5));
    return answer;
  }

  std::filesystem::path dir_;
  shell::AppContext context_;
  std::shared_ptr<shell::Application> app_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<shell::Plugin> fs_, log_;
  std::unique_ptr<shell::Bridge> bridge_;
  std::vector<std::string> handled_;
};

TEST_F(BridgeTest, RefusesCallsFromOtherOriginsBeforeAnythingRuns) {
  const std::pair<std::string, std::string> callers[] = {
      {"null", "quorvanta://localhost"},            // an opaque frame inside our page
      {"https://evil.example", "quorvanta://localhost"},
      {"", "https://evil.example"},                 // a foreign page shown in the view
      {"", ""},
      {"quorvanta://localhost", "file://"},
  };
  for (const auto& [origin, page] : callers) {
    const Answer a = call("/ipc/known", "{}", origin, page);
    EXPECT_EQ(a.status, 403) << origin << " " << page;
    EXPECT_FALSE(a.settled);
  }
  EXPECT_TRUE(handled_.empty());
}

TEST_F(BridgeTest, HandsOwnCommandsToTheHandlerAndRejectsUnknownNames) {
  const Answer ok = call("/ipc/known", R"({"a":[1,2]})", "quorvanta://localhost");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.payload, R"({"a":[1,2]})");
  const Answer missing = call("/ipc/Known%20");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "Command Known  not found");
  EXPECT_EQ(call("/ipc/known", "").payload, "{}");
  EXPECT_FALSE(call("/ipc/known", "[1]").ok);
  EXPECT_FALSE(call("/ipc/known", "{bad").ok);
}

TEST_F(BridgeTest, PluginCommandsNeedAGrant) {
  const Answer refused = call("/ipc/plugin%3Ashell%7Cexecute");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.settled);
  const Answer unsupported = call("/ipc/plugin%3Amenu%7Cnew");
  EXPECT_FALSE(unsupported.ok);
  EXPECT_EQ(unsupported.payload, "plugin:menu|new is not supported by this shell");
  const Answer name = call("/ipc/plugin%3Aapp%7Cname");
  EXPECT_TRUE(name.ok);
  EXPECT_EQ(name.payload, "\"Quorvanta\"");
  EXPECT_TRUE(handled_.empty()) << "plugin calls never reach the command handler";
}

TEST_F(BridgeTest, LogCommandValidatesItsPayloadAndWritesTheFile) {
  EXPECT_EQ(call("/ipc/plugin%3Alog%7Clog", R"({"level":3,"message":"Auth: x","location":"f@a.js:1:2"})").payload,
            "null");
  EXPECT_FALSE(call("/ipc/plugin%3Alog%7Clog", R"({"level":9,"message":"x"})").ok);
  EXPECT_FALSE(call("/ipc/plugin%3Alog%7Clog", R"({"level":3})").ok);
  std::ifstream in(dir_ / context_.config.identifier / "logs" / "Quorvanta.log");
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("][webview:f@a.js:1:2][INFO] Auth: x"), std::string::npos) << line;
}

TEST_F(BridgeTest, TextFileWriteReachesOnlyAdmittedPaths) {
  const auto target = dir_ / "picked.csv";
  std::filesystem::create_directories(dir_);
  const std::map<std::string, std::string> headers = {{"path", target.string()}};
  const Answer before = call("/ipc/plugin%3Afs%7Cwrite_text_file", "a,b", "", "quorvanta://localhost", headers);
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.payload.rfind("forbidden path: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(target));
  host_->fs_scope().admit(target);
  for (const std::string text : {"a,b\n", "x"}) {
    EXPECT_TRUE(call("/ipc/plugin%3Afs%7Cwrite_text_file", text, "", "quorvanta://localhost", headers).ok);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  EXPECT_FALSE(call("/ipc/plugin%3Afs%7Cwrite_text_file", "x", "", "quorvanta://localhost", {}).ok);
}

}  // namespace
