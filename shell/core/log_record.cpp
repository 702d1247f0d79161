#include "shell/core/log_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "shell/core/owner_only_dirs.hpp"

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

// One record, one line: a reader of the file must be able to tell records apart, and the
// page chooses both the message and the location in the target.
static void append_one_line(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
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
  append_one_line(out, target);
  out += "][";
  out += log_level_name(level);
  out += "] ";
  append_one_line(out, message);
  return out;
}

std::string webview_log_target(const std::optional<std::string>& location) {
  return location ? "webview:" + *location : std::string("webview");
}

Result<std::unique_ptr<LogFile>> LogFile::open(const std::filesystem::path& folder, const std::string& name,
                                               uintmax_t limit) {
  if (const int err = create_owner_only_dirs(folder); err != 0) {
    return make_error("cannot create log folder " + folder.string() + ": " + std::strerror(err));
  }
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
