#include "src/lib/service_account_store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/backend/support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class StoreTest : public testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "share";
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>(data);
  quorvanta::ServiceAccountState& state = *app->accounts();

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(StoreTest, StoredFileHoldsOnlyTheFourFieldsOwnerOnly) {
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  EXPECT_EQ(read_file(app->accounts_file()),
            "{\n"
            "  \"alpha\": {\n"
            "    \"project_id\": \"alpha\",\n"
            "    \"private_key_id\": \"key-alpha\",\n"
            "    \"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIBalpha\\n-----END PRIVATE KEY-----\\n\",\n"
            "    \"client_email\": \"svc@alpha.iam.gserviceaccount.com\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(mode_of(app->accounts_file()), 0600u);
  EXPECT_EQ(mode_of(app->accounts_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(app->accounts_file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, SaveNarrowsAWiderFileAndKeepsAnExistingFolder) {
  const fs::path folder = app->accounts_file().parent_path();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  write_file(app->accounts_file(), "{}");
  fs::permissions(app->accounts_file(), fs::perms(0644));
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  EXPECT_EQ(mode_of(app->accounts_file()), 0600u);
  EXPECT_EQ(mode_of(folder), 0755u);
}

TEST_F(StoreTest, SameProjectTwiceKeepsTheLater) {
  auto later = credential("alpha");
  later["client_email"] = "later@example.com";
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, later).ok());
  ASSERT_EQ(state.accounts.size(), 1u);
  EXPECT_EQ(state.accounts.at("alpha").client_email, "later@example.com");
  auto loaded = quorvanta::load_accounts_from_disk(*app);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->at("alpha").client_email, "later@example.com");
}

TEST_F(StoreTest, InvalidCredentialTouchesNeitherStoreNorFile) {
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  const std::string before = read_file(app->accounts_file());
  auto bad = credential("beta");
  bad["project_id"] = 123;
  auto stored = quorvanta::store_service_account(*app, state, bad);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Invalid service account format: invalid type: integer `123`, expected a string");
  EXPECT_EQ(state.accounts.size(), 1u);
  EXPECT_EQ(read_file(app->accounts_file()), before);
}

TEST_F(StoreTest, FailedSaveKeepsPreviousFileAndTheRecordInMemory) {
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  const std::string before = read_file(app->accounts_file());
  shell::Result<void> stored;
  {
    ScopedFileSizeLimit limit(before.size() + 10);
    stored = quorvanta::store_service_account(*app, state, credential("beta"));
  }
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Failed to write service accounts to disk: File too large (os error 27)");
  EXPECT_EQ(read_file(app->accounts_file()), before);
  EXPECT_TRUE(state.accounts.count("beta"));
  EXPECT_EQ(std::distance(fs::directory_iterator(app->accounts_file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, LoadReplacesTheMapAndAnswersInIdOrder) {
  state.accounts["memory-only"] = {"memory-only", "", "", ""};
  write_file(app->accounts_file(),
             R"({"b-project": ["b-project","k","key","e"], "a-project": {"client_email":"e","private_key":"key",)"
             R"("private_key_id":"k","project_id":"a-project","type":"x"}})");
  auto answer = quorvanta::load_service_accounts(*app, state);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"a-project":{"client_email":"e","private_key":"key","private_key_id":"k","project_id":"a-project"},)"
            R"("b-project":{"client_email":"e","private_key":"key","private_key_id":"k","project_id":"b-project"}})");
  EXPECT_EQ(state.accounts.size(), 2u);
  EXPECT_FALSE(state.accounts.count("memory-only"));
}

TEST_F(StoreTest, LoadWithoutFileEmptiesTheMapAndCreatesTheFolder) {
  state.accounts["x"] = {"x", "", "", ""};
  auto answer = quorvanta::load_service_accounts(*app, state);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), "{}");
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_TRUE(fs::is_directory(app->accounts_file().parent_path()));
  EXPECT_FALSE(fs::exists(app->accounts_file()));
}

struct LoadFailure {
  const char* name;
  std::string content;  // written as the file; "<dir>" makes the file a folder
  const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public StoreTest, public testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, LeavesTheMapAsItWas) {
  if (GetParam().content == "<dir>") {
    fs::create_directories(app->accounts_file());
  } else {
    write_file(app->accounts_file(), GetParam().content);
  }
  state.accounts["kept"] = {"kept", "", "", ""};
  auto answer = quorvanta::load_service_accounts(*app, state);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), GetParam().message);
  EXPECT_TRUE(state.accounts.count("kept"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailureTest,
    testing::Values(
        LoadFailure{"empty", "", "Failed to parse service accounts JSON: EOF while parsing a value at line 1 column 0"},
        LoadFailure{"not_utf8", "{\"a\xff\": []}",
                    "Failed to read service accounts file: stream did not contain valid UTF-8"},
        LoadFailure{"folder", "<dir>", "Failed to read service accounts file: Is a directory (os error 21)"},
        LoadFailure{"repeated_field",
                    R"({"a": {"project_id":"a","private_key_id":"k","project_id":"a"}})",
                    "Failed to parse service accounts JSON: duplicate field `project_id` at line 1 column 57"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ClearDeletesTheFileAndEmptiesTheMap) {
  EXPECT_TRUE(quorvanta::clear_service_account(*app, state).ok());  // no file: no error
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  ASSERT_TRUE(quorvanta::clear_service_account(*app, state).ok());
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_FALSE(fs::exists(app->accounts_file()));
}

TEST(StorePath, FailuresOfTheDataFolder) {
  TempDir tmp;
  auto no_home = std::make_shared<TestApp>(std::nullopt);
  auto path = quorvanta::get_service_accounts_path(*no_home);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Failed to determine data directory");
  auto stored = quorvanta::store_service_account(*no_home, *no_home->accounts(), credential("a"));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Failed to determine data directory");

  write_file(tmp.path() / "file", "x");
  auto blocked = std::make_shared<TestApp>(tmp.path() / "file");
  auto loaded = quorvanta::load_accounts_from_disk(*blocked);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Failed to create app data directory: Not a directory (os error 20)");
}

TEST_F(StoreTest, ConcurrentStoresAndLoadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(quorvanta::store_service_account(*app, state, credential("p" + std::to_string(t * 5 + k))).ok());
        EXPECT_TRUE(quorvanta::load_service_accounts(*app, state).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto loaded = quorvanta::load_accounts_from_disk(*app);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->size(), 40u);
  EXPECT_EQ(state.accounts.size(), 40u);
}

TEST_F(StoreTest, AStoreThatFollowsAClearSurvivesInTheFile) {
  ASSERT_TRUE(quorvanta::store_service_account(*app, state, credential("alpha")).ok());
  // The clear resolves the file's path after it has emptied the map. The hook holds it
  // there, so a store can run in between unless the clear still holds the lock; it lets
  // go once the store is done or, when the store waits for the lock, after a while.
  std::promise<void> clear_paused;
  std::promise<void> store_done;
  auto store_done_future = store_done.get_future().share();
  std::atomic<bool> first{true};
  app->on_data_dir([&] {
    if (!first.exchange(false)) return;
    clear_paused.set_value();
    store_done_future.wait_for(std::chrono::milliseconds(300));
  });
  std::thread clearer([&] { EXPECT_TRUE(quorvanta::clear_service_account(*app, state).ok()); });
  clear_paused.get_future().wait();
  std::thread storer([&] {
    EXPECT_TRUE(quorvanta::store_service_account(*app, state, credential("beta")).ok());
    store_done.set_value();
  });
  clearer.join();
  storer.join();
  app->on_data_dir(nullptr);

  ASSERT_EQ(state.accounts.size(), 1u);
  EXPECT_TRUE(state.accounts.count("beta"));
  auto loaded = quorvanta::load_accounts_from_disk(*app);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(loaded->count("beta")) << "the store after the clear was deleted with the old file";
}

// A process id that no longer runs: a child that has been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(StoreTest, SaveAndClearRemoveStaleTempFilesOfTheirOwnNameOnly) {
  const std::string own = std::to_string(::getpid());
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getppid());  // another process that runs
  const std::vector<std::string> stale = {
      ".service_accounts.json." + dead + ".3.tmp",  // a save killed partway
      ".service_accounts.json." + own + ".12.tmp",
  };
  const std::vector<std::string> kept = {
      ".service_accounts.json." + alive + ".0.tmp",  // another instance is writing it
      "service_accounts.json." + dead + ".3.tmp",
      ".service_accounts.json.x.3.tmp",
      ".service_accounts.json." + dead + ".tmp",
      ".service_accounts.json." + dead + ".3.tmp.bak",
      ".other.json." + dead + ".3.tmp",
      "notes.tmp",
  };
  const fs::path folder = app->accounts_file().parent_path();
  using Operation = std::function<shell::Result<void>()>;
  const std::pair<const char*, Operation> operations[] = {
      {"store", [&] { return quorvanta::store_service_account(*app, state, credential("alpha")); }},
      {"clear", [&] { return quorvanta::clear_service_account(*app, state); }},
  };
  for (const auto& [name, operation] : operations) {
    fs::create_directories(folder);
    for (const auto& file : stale) write_file(folder / file, "{\"private_key\": \"x\"}");
    for (const auto& file : kept) write_file(folder / file, "x");
    ASSERT_TRUE(operation().ok()) << name;
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(folder / file)) << name << ": " << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(folder / file)) << name << ": " << file;
  }
}

}  // namespace
