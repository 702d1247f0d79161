// The commands that talk to the sidecar, against a fake sidecar on the fixed port.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/core/bridge.hpp"
#include "src/lib/project_calls.hpp"
#include "src/lib/service_account_store.hpp"
#include "tests/backend/support/fake_sidecar.hpp"
#include "tests/backend/support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class SidecarCallTest : public testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>(tmp.path());
  quorvanta::ServiceAccountState& state = *app->accounts();
};

TEST_F(SidecarCallTest, AddSendsTheCredentialUnchangedAndStoresTheRecord) {
  // A proxy from the environment must never see the credential.
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  ScopedEnv proxy_upper("HTTP_PROXY", "http://127.0.0.1:9");
  ScopedEnv proxy_all("ALL_PROXY", "http://127.0.0.1:9");
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  auto cred = credential("alpha");
  cred["private_key"] = std::string(4096, 'k');  // a body well over 1 KiB
  const auto started = std::chrono::steady_clock::now();
  Answer a = call(app, "add_service_account", {{"serviceAccount", cred}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  // No "Expect: 100-continue" round: the request does not wait a second for it.
  EXPECT_LT(took, std::chrono::milliseconds(800));

  const auto requests = sidecar.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/register-project");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(requests[0].headers.count("expect"));
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), cred);
  EXPECT_EQ(state.accounts.at("alpha").private_key, std::string(4096, 'k'));
  EXPECT_TRUE(fs::exists(app->accounts_file()));
}

struct AddFailure {
  const char* name;
  int status;
  std::string body;
  bool drop_client_email;
  std::string message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const AddFailure& c, std::ostream* os) { *os << c.name; }

class AddFailureTest : public SidecarCallTest, public testing::WithParamInterface<AddFailure> {};

TEST_P(AddFailureTest, StoresNothing) {
  const auto& c = GetParam();
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  sidecar.reply("POST", "/register-project", {c.status, c.body, {}});
  auto cred = credential("alpha");
  if (c.drop_client_email) cred.erase("client_email");
  Answer a = call(app, "add_service_account", {{"serviceAccount", cred}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, c.message);
  EXPECT_EQ(sidecar.count("POST", "/register-project"), 1u);
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_FALSE(fs::exists(app->accounts_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddFailureTest,
    testing::Values(
        AddFailure{"error_object", 400, R"({"error":"Invalid credential"})", false,
                   R"(Server error: {"error":"Invalid credential"})"},
        AddFailure{"plain_text", 500, "boom", false, "Server error: boom"},
        AddFailure{"redirect_is_no_success", 302, "", false, "Server error: "},
        AddFailure{"accepted_but_incomplete", 200, "{}", true,
                   "Invalid service account format after registration: missing field `client_email`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SidecarCallTest, NoListenerMeansNothingSentNothingStored) {
  Answer add = call(app, "add_service_account", {{"serviceAccount", credential("alpha")}});
  EXPECT_FALSE(add.ok);
  EXPECT_TRUE(starts_with(add.payload, "Failed to register additional project: ")) << add.payload;
  EXPECT_GT(add.payload.size(), std::string("Failed to register additional project: ").size());
  EXPECT_TRUE(state.accounts.empty());

  Answer init = call(app, "initialize_firebase", {{"serviceAccount", credential("alpha")}});
  EXPECT_FALSE(init.ok);
  EXPECT_TRUE(starts_with(init.payload, "Server is not responding: ")) << init.payload;

  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  const std::string before = read_file(app->accounts_file());
  Answer removed = call(app, "remove_project", {{"projectId", "alpha"}});
  EXPECT_FALSE(removed.ok);
  EXPECT_TRUE(starts_with(removed.payload, "Failed to send remove request to server: ")) << removed.payload;
  EXPECT_TRUE(state.accounts.count("alpha"));
  EXPECT_EQ(read_file(app->accounts_file()), before);
}

struct InitCase {
  const char* name;
  int health_status;
  int status;
  std::string body;
  const char* message;  // nullptr: success
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitializeTest : public SidecarCallTest, public testing::WithParamInterface<InitCase> {};

TEST_P(InitializeTest, AnswersAsTheSidecarSays) {
  const auto& c = GetParam();
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  sidecar.reply("GET", "/health", {c.health_status, "{}", {}});
  sidecar.reply("POST", "/initialize", {c.status, c.body, {}});
  auto cred = credential("alpha");
  Answer a = call(app, "initialize_firebase", {{"serviceAccount", cred}});
  if (!c.message) {
    EXPECT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null");
  } else {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, c.message);
  }
  if (c.health_status == 200) {
    const auto requests = sidecar.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/initialize");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), cred);
    EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  } else {
    EXPECT_EQ(sidecar.count("POST", "/initialize"), 0u);
  }
  EXPECT_TRUE(state.accounts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeTest,
    testing::Values(
        InitCase{"success_body_not_read", 200, 200, "not json", nullptr},
        InitCase{"health_failure", 503, 200, "{}", "Server is not ready. Health check failed."},
        InitCase{"error_text_passed_on", 200, 500, R"({"error":"Invalid PEM formatted message."})",
                 "Invalid PEM formatted message."},
        InitCase{"not_json", 200, 500, "Internal Server Error", "Failed to initialize Firebase: Internal Server Error"},
        InitCase{"error_not_text", 200, 400, R"({"error": 5})", R"(Failed to initialize Firebase: {"error": 5})"},
        InitCase{"no_error_member", 200, 400, R"({"message":"x"})", R"(Failed to initialize Firebase: {"message":"x"})"},
        InitCase{"not_an_object", 200, 400, R"(["error"])", R"(Failed to initialize Firebase: ["error"])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything listening on the port may answer with bytes that are not UTF-8; the page's call
// must still settle with the message, the bytes replaced.
TEST_F(SidecarCallTest, AnAnswerThatIsNotUtf8SettlesWithAMessage) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  sidecar.reply("POST", "/register-project", {500, "bad \xff\xfe bytes", {}});
  sidecar.reply("POST", "/initialize", {500, "\xc3(", {}});
  const std::pair<const char*, const char*> commands[] = {
      {"add_service_account", "Server error: bad \uFFFD\uFFFD bytes"},
      {"initialize_firebase", "Failed to initialize Firebase: \uFFFD("},
  };
  for (const auto& [command, shown] : commands) {
    Answer a = call(app, command, {{"serviceAccount", credential("alpha")}});
    ASSERT_FALSE(a.ok) << command;
    const shell::BridgeAnswer answer = shell::encode_bridge_answer(false, a.payload);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(nlohmann::json::parse(answer.body), shown);
  }
  EXPECT_TRUE(state.accounts.empty());
}

TEST_F(SidecarCallTest, AnErrorAnswerNestedTooDeepIsPassedOnAsText) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  const std::string deep = R"({"error":"x","n":)" + std::string(100000, '[') + "}";
  sidecar.reply("POST", "/initialize", {400, deep, {}});
  Answer a = call(app, "initialize_firebase", {{"serviceAccount", credential("alpha")}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Failed to initialize Firebase: " + deep);
}

TEST_F(SidecarCallTest, RemoveGoesOnLocallyWhenTheSidecarRefuses) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  sidecar.reply("DELETE", "/projects/alpha", {404, R"({"error":"Project not found"})", {}});
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("beta")).ok());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Answer a = call(app, "remove_project", {{"projectId", "alpha"}});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(out, "Removing project: alpha\nRemoved project alpha from state.\nSaved updated accounts to disk.\n");
  EXPECT_EQ(err, "Server error removing project alpha: {\"error\":\"Project not found\"}\n");
  EXPECT_FALSE(state.accounts.count("alpha"));
  auto on_disk = quorvanta::load_accounts_from_disk(*app);
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->size(), 1u);
  EXPECT_TRUE(on_disk->count("beta"));
}

TEST_F(SidecarCallTest, RemoveOfAnUnknownIdLeavesTheFileAlone) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  struct stat before {};
  ::stat(app->accounts_file().c_str(), &before);
  testing::internal::CaptureStdout();
  Answer a = call(app, "remove_project", {{"projectId", "ghost"}});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(out,
            "Removing project: ghost\nSuccessfully removed project ghost from server.\n"
            "Project ghost not found in state, skipping removal.\n");
  EXPECT_EQ(sidecar.count("DELETE", "/projects/ghost"), 1u);
  struct stat after {};
  ::stat(app->accounts_file().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a save would have renamed a new file over it
}

class RemovePathTest : public SidecarCallTest,
                       public testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(RemovePathTest, IdIsOneEncodedSegment) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  testing::internal::CaptureStdout();
  Answer a = call(app, "remove_project", {{"projectId", GetParam().first}});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(a.ok) << a.payload;
  const auto requests = sidecar.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, GetParam().second);
}

std::string id_case_name(const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
  static const char* names[] = {"plain", "slash", "dot_dot", "dot", "reserved", "non_ascii"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Ids, RemovePathTest,
                         testing::Values(std::pair<std::string, std::string>{"my-project_1~", "/projects/my-project_1~"},
                                         std::pair<std::string, std::string>{"a/b", "/projects/a%2Fb"},
                                         std::pair<std::string, std::string>{"..", "/projects/%2E%2E"},
                                         std::pair<std::string, std::string>{".", "/projects/%2E"},
                                         std::pair<std::string, std::string>{"x y?#%", "/projects/x%20y%3F%23%25"},
                                         std::pair<std::string, std::string>{"\xC3\xA9", "/projects/%C3%A9"}),
                         id_case_name);

TEST_F(SidecarCallTest, RemoveWhoseSaveFailsKeepsTheProjectOnDiskOnly) {
  FakeSidecar sidecar;
  ASSERT_TRUE(sidecar.bound());
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("beta")).ok());
  const std::string before = read_file(app->accounts_file());
  shell::Result<void> removed;
  {
    // Not while stdout is captured: the capture is a file as well.
    ScopedFileSizeLimit limit(20);
    removed = quorvanta::remove_project(*app, state, "alpha");
  }
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Failed to write service accounts to disk: File too large (os error 27)");
  EXPECT_FALSE(state.accounts.count("alpha"));
  EXPECT_EQ(read_file(app->accounts_file()), before);
}

}  // namespace
