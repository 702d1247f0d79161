// The log facility's record format and its file rules.
//
// Thread-safety: the free functions are pure; LogFile serialises its writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

enum class LogLevel { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

inline constexpr uintmax_t kLogFileSizeLimit = 40000;

// 1..5 → the level; anything else → nullopt.
std::optional<LogLevel> log_level_from_number(int64_t number);
// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view log_level_name(LogLevel level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", date and time in UTC, no line end; a
// line feed or carriage return in the target or the message is written as `\n` or `\r`, the
// line and paragraph separators and the direction controls (U+202A to U+202E, U+2066 to
// U+2069) as `\u2028` and the like. The message is cut, between characters, at 8 KiB as
// written and the target at 1 KiB, each followed by "… (N more bytes)" for what was left out.
std::string format_log_record(std::chrono::system_clock::time_point when, std::string_view target,
                              LogLevel level, std::string_view message);

// "webview:<location>", or "webview" when the page sent no location.
std::string webview_log_target(const std::optional<std::string>& location);

// The log file of one run. Opening applies the size limit once: a file larger than
// `limit` bytes is deleted and a new one begun; otherwise records are appended. The
// folders it creates and the file are owner-only, since page messages may quote
// credential fragments; a folder that exists keeps its permissions.
class LogFile {
 public:
  static Result<std::unique_ptr<LogFile>> open(const std::filesystem::path& folder, const std::string& name,
                                               uintmax_t limit = kLogFileSizeLimit);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `line` and a line end and flushes.
  void write_line(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
  std::mutex mutex_;
};

}  // namespace shell
