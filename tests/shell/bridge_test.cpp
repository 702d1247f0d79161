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

  // Every call carries the bridge header unless `headers` gives it another value (or
  // `marked` is false).
  Answer call(const std::string& path, std::string body = "{}", std::string origin = "",
              std::string page = "quorvanta://localhost", std::map<std::string, std::string> headers = {},
              bool marked = true) {
    if (marked) headers.emplace(shell::kBridgeHeader, shell::kBridgeHeaderValue);
    return call_on(*bridge_, path, std::move(body), origin, page, std::move(headers));
  }
  static Answer call_on(const shell::Bridge& bridge, const std::string& path, std::string body, std::string origin,
                        std::string page, std::map<std::string, std::string> headers) {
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
    bridge.handle({path, origin, page, "main", std::move(headers), std::move(body)}, responder,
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

TEST_F(BridgeTest, RefusesCallsWithoutTheBridgeHeaderBeforeAnythingRuns) {
  // What a no-cors request from a sandboxed frame looks like: no Origin, plain headers only.
  const std::map<std::string, std::string> header_sets[] = {
      {},
      {{"content-type", "text/plain;charset=UTF-8"}},
      {{"quorvanta-bridge", ""}},
      {{"quorvanta-bridge", "0"}},
  };
  for (const auto& headers : header_sets) {
    for (const char* path : {"/ipc/known", "/ipc/plugin%3Alog%7Clog"}) {
      const Answer a = call(path, R"({"level":3,"message":"from a frame"})", "", "quorvanta://localhost", headers,
                            /*marked=*/false);
      EXPECT_EQ(a.status, 403) << path;
      EXPECT_EQ(a.payload, "calls without the bridge header are not allowed");
      EXPECT_FALSE(a.settled);
    }
  }
  EXPECT_TRUE(handled_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / context_.config.identifier / "logs" / "Quorvanta.log") &&
               std::filesystem::file_size(dir_ / context_.config.identifier / "logs" / "Quorvanta.log") > 0);
}

TEST_F(BridgeTest, TextsThatAreNotUtf8ReachThePageReplaced) {
  // A rejection quoting bytes from elsewhere, as "Server error: " + a sidecar's body does.
  const shell::BridgeAnswer rejected = shell::encode_bridge_answer(false, "Server error: \xff\xfe<\xc3");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(nlohmann::json::parse(rejected.body), "Server error: \uFFFD\uFFFD<\uFFFD");

  std::string resolved;
  shell::Responder responder([&](bool, std::string payload) { resolved = std::move(payload); });
  responder.resolve(nlohmann::json{{"path", "/tmp/\xff.csv"}});
  EXPECT_EQ(nlohmann::json::parse(resolved).at("path"), "/tmp/\uFFFD.csv");

  // Names come percent-decoded from the path, so they can be any bytes.
  const Answer unknown = call("/ipc/%FF%FE");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(nlohmann::json::parse(shell::encode_bridge_answer(false, unknown.payload).body),
            "Command \uFFFD\uFFFD not found");
  const Answer refused = call("/ipc/plugin%3A%FF%7Cx");  // the helper parses the refusal's JSON
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.payload, "plugin:\uFFFD|x not allowed on window main by the grants");
}

TEST_F(BridgeTest, BodiesNestedBeyondTheBoundAreRefusedBeforeAnyCommand) {
  const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // An object around 63 arrays is 64 levels: the deepest body taken.
  const Answer deepest = call("/ipc/known", R"({"a":)" + nested(63) + "}");
  EXPECT_TRUE(deepest.ok) << deepest.payload;
  for (const size_t levels : {64, 100000}) {
    const Answer deep = call("/ipc/known", R"({"a":)" + nested(levels) + "}");
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.payload, "invalid args for command known: the body is nested deeper than 64 levels");
  }
  EXPECT_EQ(handled_.size(), 1u);
  const Answer plugin = call("/ipc/plugin%3Alog%7Clog", nested(100000));
  EXPECT_FALSE(plugin.ok);
  EXPECT_EQ(plugin.payload, "invalid args for command log: expected a JSON object");
}

TEST(JsonText, ParseErrorsGiveThePositionAndNeverTheInput) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN)", "not JSON at byte 59"},
      {R"({"private_key": MIIEvQIBADAN})", "not JSON at byte 17"},
      {R"({"limit": 1e400})", "not JSON: a number is out of range"},
      {"", "not JSON at byte 1"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = shell::parse_json(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), message);
    EXPECT_EQ(parsed.error().find("MII"), std::string::npos);
  }
  EXPECT_TRUE(shell::parse_json(R"({"limit": 1.5e3, "a": [{}]})").ok());
}

class ThrowingPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "log"; }
  bool handle(shell::PluginCall&) override { throw std::runtime_error("the plugin broke"); }
};

TEST_F(BridgeTest, AFaultWhileRoutingSettlesTheCallWithAMessage) {
  ThrowingPlugin thrower;
  const shell::Bridge bridge(context_, {&thrower},
                             [](shell::Invocation) -> bool { throw std::logic_error("the handler broke"); }, app_,
                             {"quorvanta://localhost"});
  const std::map<std::string, std::string> marked = {{std::string(shell::kBridgeHeader), "1"}};
  const Answer plugin = call_on(bridge, "/ipc/plugin%3Alog%7Clog", "{}", "", "quorvanta://localhost", marked);
  EXPECT_TRUE(plugin.settled);
  EXPECT_EQ(plugin.payload, "Internal error: the plugin broke");
  const Answer command = call_on(bridge, "/ipc/known", "{}", "", "quorvanta://localhost", marked);
  EXPECT_EQ(command.payload, "Internal error: the handler broke");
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
