#include "src/lib/dispatcher.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "src/lib/server_control.hpp"
#include "tests/backend/support/fake_tools.hpp"
#include "tests/backend/support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class DispatcherTest : public testing::Test {
 protected:
  void SetUp() override { quorvanta::SERVER_RUNNING.store(false); }
  TempDir tmp;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>(tmp.path());
};

class UnknownName : public DispatcherTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnknownName, IsNotTakenAndNotAnswered) {
  Call c = dispatch(app, GetParam());
  EXPECT_FALSE(c.taken);
  EXPECT_FALSE(c.responder->settled());
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownName,
                         testing::Values("Stop_server", "stop_server ", " stop_server", "stop_serve", "start_serverx",
                                         "STORE_SERVICE_ACCOUNT", "load_service_account", "remove_projects", "",
                                         "plugin:log|log"));

struct ArgCase {
  const char* name;
  const char* command;
  const char* args;
  const char* rejection;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ArgumentErrors : public DispatcherTest, public testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentErrors, RejectBeforeTheBodyRuns) {
  const auto& c = GetParam();
  Answer a = call(app, c.command, nlohmann::json::parse(c.args));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, c.rejection);
  EXPECT_FALSE(fs::exists(app->accounts_file().parent_path()));
  EXPECT_TRUE(app->accounts()->accounts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    testing::Values(
        ArgCase{"store_missing", "store_service_account", "{}",
                "invalid args `serviceAccount` for command `store_service_account`: command store_service_account "
                "missing required key serviceAccount"},
        ArgCase{"add_missing", "add_service_account", R"({"service_account": {}})",
                "invalid args `serviceAccount` for command `add_service_account`: command add_service_account "
                "missing required key serviceAccount"},
        ArgCase{"initialize_missing", "initialize_firebase", "{}",
                "invalid args `serviceAccount` for command `initialize_firebase`: command initialize_firebase "
                "missing required key serviceAccount"},
        ArgCase{"remove_missing", "remove_project", "{}",
                "invalid args `projectId` for command `remove_project`: command remove_project missing required "
                "key projectId"},
        ArgCase{"remove_number", "remove_project", R"({"projectId": 5})",
                "invalid args `projectId` for command `remove_project`: invalid type: integer `5`, expected a "
                "string"},
        ArgCase{"remove_null", "remove_project", R"({"projectId": null})",
                "invalid args `projectId` for command `remove_project`: invalid type: null, expected a string"}));

TEST_F(DispatcherTest, NullCredentialReachesTheBody) {
  Answer a = call(app, "store_service_account", {{"serviceAccount", nullptr}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Invalid service account format: invalid type: null, expected struct ServiceAccount");
}

TEST_F(DispatcherTest, StoreCommandsAnswerNullAndLoadAnswersSortedCompactJson) {
  Answer stored = call(app, "store_service_account", {{"serviceAccount", credential("beta")}, {"extra", 1}});
  ASSERT_TRUE(stored.ok) << stored.payload;
  EXPECT_EQ(stored.payload, "null");
  ASSERT_TRUE(call(app, "store_service_account", {{"serviceAccount", credential("alpha")}}).ok);

  Answer loaded = call(app, "load_service_accounts");
  ASSERT_TRUE(loaded.ok) << loaded.payload;
  EXPECT_EQ(loaded.payload,
            R"({"alpha":{"client_email":"svc@alpha.iam.gserviceaccount.com","private_key":"-----BEGIN PRIVATE KEY-----\nMIIBalpha\n-----END PRIVATE KEY-----\n","private_key_id":"key-alpha","project_id":"alpha"},)"
            R"("beta":{"client_email":"svc@beta.iam.gserviceaccount.com","private_key":"-----BEGIN PRIVATE KEY-----\nMIIBbeta\n-----END PRIVATE KEY-----\n","private_key_id":"key-beta","project_id":"beta"}})");

  Answer cleared = call(app, "clear_service_account");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.payload, "null");
  EXPECT_EQ(call(app, "load_service_accounts").payload, "{}");
}

TEST_F(DispatcherTest, StoreStartsEmptyWhateverTheFileHolds) {
  write_file(app->accounts_file(), R"({"a": ["a","k","key","e"]})");
  auto fresh = std::make_shared<TestApp>(tmp.path());
  EXPECT_TRUE(fresh->accounts()->accounts.empty());
  EXPECT_EQ(call(fresh, "load_service_accounts").payload,
            R"({"a":{"client_email":"e","private_key":"key","private_key_id":"k","project_id":"a"}})");
  EXPECT_EQ(fresh->accounts()->accounts.size(), 1u);
}

TEST_F(DispatcherTest, StopServerWithFlagClearIgnoresArgumentsAndRunsNoTool) {
  FakeTools tools;
  Answer a = call(app, "stop_server", {{"force", true}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
