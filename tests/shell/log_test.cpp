// The log record's format and the log file's size rule and permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/log_record.hpp"

namespace fs = std::filesystem;

namespace {

// Turns whole seconds since the epoch into a time point. at(0) gives the epoch, so the expected
// date and time stamps stay fixed.
std::chrono::system_clock::time_point at(int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(LogRecord, FormatsInUtcWithTargetAndLevel) {
  // 2024-03-05 07:08:09 UTC
  EXPECT_EQ(shell::format_log_record(at(1709622489), "webview", shell::LogLevel::Info, "Auth: hi"),
            "[2024-03-05][07:08:09][webview][INFO] Auth: hi");
  // An empty message still leaves the space after the level bracket. A target without line breaks
  // is written as given.
  EXPECT_EQ(shell::format_log_record(at(0), "webview:f@x.js:1:2", shell::LogLevel::Error, ""),
            "[1970-01-01][00:00:00][webview:f@x.js:1:2][ERROR] ");
}

TEST(LogRecord, LineBreaksStayInsideOneLine) {
  // CR and LF become visible backslash escapes. A typed backslash followed by n, and a tab, pass
  // through unchanged, so only the listed characters are rewritten.
  const std::pair<const char*, const char*> cases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nb\n", "a\\r\\nb\\n"},
      {"\r", "\\r"},
      {"tab\tand \\n as typed", "tab\tand \\n as typed"},
      // Line and paragraph separators, and the direction controls, beside neighbours that stay.
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069", "\\u202A\\u202B\\u202C\\u202D\\u202E|\\u2066\\u2067\\u2068\\u2069"},
      {"\u2027\u202F\u2065\u206A\u00e9", "\u2027\u202F\u2065\u206A\u00e9"},
  };
  // Every case shares the same head, so only the written message differs.
  for (const auto& [message, written] : cases) {
    EXPECT_EQ(shell::format_log_record(at(0), "webview", shell::LogLevel::Warn, message),
              std::string("[1970-01-01][00:00:00][webview][WARN] ") + written);
  }
  // The page chooses the location in the target too.
  EXPECT_EQ(shell::format_log_record(at(0), "webview:f\n[x]", shell::LogLevel::Info, "m"),
            "[1970-01-01][00:00:00][webview:f\\n[x]][INFO] m");
}

// A message is cut between characters and escapes at 8 KiB as written, the target at 1 KiB,
// each with a note of the bytes left out.
TEST(LogRecord, LongMessagesAndTargetsAreCutWithANote) {
  // This head is the fixed prefix of a record with the epoch time, the target "webview" and level
  // INFO.
  const std::string head = "[1970-01-01][00:00:00][webview][INFO] ";
  // The cases work out as follows. 2000000 - 8192 = 1991808 bytes are left out. With 8191 'm' plus
  // "é" (2 bytes) plus "z", the "é" would pass 8192, so the cut falls before it and 3 bytes are
  // dropped. A trailing "\n" becomes 2 written bytes, reaching 8193, so that 1 input byte is
  // dropped. U+2028 is 3 input bytes but 6 written, so it is dropped whole. The ellipsis and the
  // note do not count toward the 8192, and "byte" is singular for 1.
  const struct {
    std::string message, written;
  } cases[] = {
      {std::string(8192, 'm'), std::string(8192, 'm')},
      {std::string(8193, 'm'), std::string(8192, 'm') + "\u2026 (1 more byte)"},
      {std::string(2000000, 'm'), std::string(8192, 'm') + "\u2026 (1991808 more bytes)"},
      {std::string(8191, 'm') + "\u00e9z", std::string(8191, 'm') + "\u2026 (3 more bytes)"},
      {std::string(8191, 'm') + "\n", std::string(8191, 'm') + "\u2026 (1 more byte)"},
      {std::string(8190, 'm') + "\u2028", std::string(8190, 'm') + "\u2026 (3 more bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::format_log_record(at(0), "webview", shell::LogLevel::Info, c.message), head + c.written)
        << c.message.size();
  }
  // A 1500-byte target keeps 1024 bytes and notes 476 more. The note stays inside the target's
  // brackets.
  EXPECT_EQ(shell::format_log_record(at(0), std::string(1500, 't'), shell::LogLevel::Info, "m"),
            "[1970-01-01][00:00:00][" + std::string(1024, 't') + "\u2026 (476 more bytes)][INFO] m");
}

TEST(LogRecord, LevelsAndTargets) {
  const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  // Numbers 1 to 5 map in order to TRACE through ERROR. Numbers 0 and 6 give an empty optional.
  for (int n = 1; n <= 5; ++n) {
    const auto level = shell::log_level_from_number(n);
    ASSERT_TRUE(level);
    EXPECT_EQ(shell::log_level_name(*level), names[n - 1]);
  }
  EXPECT_FALSE(shell::log_level_from_number(0));
  EXPECT_FALSE(shell::log_level_from_number(6));
  // Without a location the target is plain "webview". With one, the location follows "webview:".
  EXPECT_EQ(shell::webview_log_target(std::nullopt), "webview");
  EXPECT_EQ(shell::webview_log_target("run@main.js:3:4"), "webview:run@main.js:3:4");
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests do not share a log. It is removed before and after each test, so files left by an
    // interrupted run do not carry over.
    dir_ = fs::temp_directory_path() / ("quorvanta-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read() {
    std::ifstream in(dir_ / "logs" / "Quorvanta.log");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Writes a log of `bytes` 'x' characters before open, as an earlier run would have left it.
  void seed(size_t bytes) {
    fs::create_directories(dir_ / "logs");
    std::ofstream(dir_ / "logs" / "Quorvanta.log") << std::string(bytes, 'x');
  }
  fs::path dir_;
};

// Holds the size of the log found at open and whether open keeps its content.
struct SizeCase {
  size_t existing;
  bool kept;
};

class LogFileSize : public LogFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogFileSize, AnOversizedFileIsDeletedAtStart) {
  seed(GetParam().existing);
  auto file = shell::LogFile::open(dir_ / "logs", "Quorvanta.log");
  ASSERT_TRUE(file) << file.error();
  (*file)->write_line("next");
  // write_line appends a newline. A kept file is appended to, and a deleted one leaves only the
  // new line.
  const std::string expected = (GetParam().kept ? std::string(GetParam().existing, 'x') : std::string()) + "next\n";
  EXPECT_EQ(read(), expected);
}

// 40000 bytes are kept and 40001 are deleted, so only a file larger than 40000 bytes is removed.
// Empty and small files stay.
INSTANTIATE_TEST_SUITE_P(Limit, LogFileSize,
                         ::testing::Values(SizeCase{40000, true}, SizeCase{40001, false}, SizeCase{10, true},
                                           SizeCase{0, true}));

TEST_F(LogFileTest, GrowsPastTheLimitDuringARunAndIsOwnerOnly) {
  auto file = shell::LogFile::open(dir_ / "logs", "Quorvanta.log");
  ASSERT_TRUE(file) << file.error();
  const std::string line(1000, 'y');
  for (int i = 0; i < 50; ++i) (*file)->write_line(line);
  // 50 lines of 1000 bytes plus a newline each make 50050 bytes, past the 40000 limit, yet all are
  // kept. The size rule applies only at open.
  EXPECT_EQ(fs::file_size(dir_ / "logs" / "Quorvanta.log"), 50u * 1001u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "logs" / "Quorvanta.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, FoldersItCreatesAreOwnerOnlyAndAnExistingOneKeepsItsMode) {
  // A umask of 022 makes the checked modes come from LogFile rather than from the environment's
  // mask. It is restored before the ASSERT, so an early return cannot leave it changed.
  const mode_t old_mask = ::umask(022);
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0755);
  auto file = shell::LogFile::open(dir_ / "app" / "logs", "Quorvanta.log");
  ::umask(old_mask);
  ASSERT_TRUE(file) << file.error();
  // dir_ already existed and keeps 0755. The two folders that open creates get 0700.
  const std::pair<fs::path, unsigned> folders[] = {{dir_, 0755u}, {dir_ / "app", 0700u}, {dir_ / "app" / "logs", 0700u}};
  for (const auto& [folder, mode] : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, mode) << folder;
  }
}

TEST_F(LogFileTest, AFileLeftReadableByOthersIsRestricted) {
  // Five bytes are under the limit, so the file is kept and only its mode is narrowed from 0644 to
  // 0600.
  seed(5);
  ::chmod((dir_ / "logs" / "Quorvanta.log").c_str(), 0644);
  auto file = shell::LogFile::open(dir_ / "logs", "Quorvanta.log");
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "logs" / "Quorvanta.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
