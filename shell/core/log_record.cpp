#include "shell/core/log_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace shell {

std::optional<LogLevel> log_level_from_number(int64_t number) {
  if (number < 1 || number > 5) return std::nullopt;
  return static_cast<LogLevel>(number);
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

std::string format_log_record(std::chrono::system_clock::time_point when, std::string_view target,
                              LogLevel level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out = stamp;
  out += '[';
  out += target;
  out += "][";
  out += log_level_name(level);
  out += "] ";
  out += message;
  return out;
}

std::string webview_log_target(const std::optional<std::string>& location) {
  return location ? "webview:" + *location : std::string("webview");
}

static Result<void> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error("cannot create log folder " + folder.string() + ": " + ec.message());
  if (::chmod(folder.c_str(), 0700) != 0) {
    return make_error("cannot restrict log folder " + folder.string() + ": " + std::strerror(errno));
  }
  return {};
}

Result<std::unique_ptr<LogFile>> LogFile::open(const std::filesystem::path& folder, const std::string& name,
                                               uintmax_t limit) {
  if (auto made = make_private_folder(folder); !made) return make_error(made.error());
  std::filesystem::path path = folder / name;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > limit) {
    std::filesystem::remove(path, ec);
    if (ec) return make_error("cannot remove oversized log file " + path.string() + ": " + ec.message());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return make_error("cannot open log file " + path.string() + ": " + std::strerror(errno));
  // A file left by an older build may be readable by others.
  ::fchmod(fd, 0600);
  return std::unique_ptr<LogFile>(new LogFile(std::move(path), fd));
}

LogFile::~LogFile() { ::close(fd_); }

void LogFile::write_line(std::string_view line) {
  std::string buffer(line);
  buffer += '\n';
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace shell
