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

namespace {

// A record's message holds at most this many bytes as written; the rest is left out with a
// note of its size, so that one call cannot write a line of megabytes into a file meant to
// stay around 40,000 bytes. The target, only a location in the page's code, gets less.
constexpr size_t kMessageBytes = 8 * 1024;
constexpr size_t kTargetBytes = 1024;

// The bytes of the UTF-8 sequence that begins at `text[i]`: its lead byte and the
// continuation bytes after it, so that a cut never splits a character.
size_t sequence_length(std::string_view text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// U+2028 and U+2029 are line ends to some readers; U+202A to U+202E and U+2066 to U+2069
// make a viewer show the line's text in another order than it holds.
const char* unicode_escape(std::string_view sequence) {
  if (sequence.size() != 3 || sequence[0] != '\xE2') return nullptr;
  const auto second = static_cast<unsigned char>(sequence[1]), third = static_cast<unsigned char>(sequence[2]);
  static constexpr const char* k2028[] = {"\\u2028", "\\u2029", "\\u202A", "\\u202B",
                                          "\\u202C", "\\u202D", "\\u202E"};
  static constexpr const char* k2066[] = {"\\u2066", "\\u2067", "\\u2068", "\\u2069"};
  if (second == 0x80 && third >= 0xA8 && third <= 0xAE) return k2028[third - 0xA8];
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return k2066[third - 0xA6];
  return nullptr;
}

// One record, one line: a reader of the file must be able to tell records apart, and the
// page chooses both the message and the location in the target.
void append_one_line(std::string& out, std::string_view text, size_t most) {
  const size_t start = out.size();
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = sequence_length(text, i);
    const std::string_view sequence = text.substr(i, n);
    const char* escape = text[i] == '\n' ? "\\n" : text[i] == '\r' ? "\\r" : unicode_escape(sequence);
    const std::string_view piece = escape ? std::string_view(escape) : sequence;
    if (out.size() - start + piece.size() > most) break;
    out += piece;
    i += n;
  }
  if (const size_t left = text.size() - i; left > 0) {
    out += "\u2026 (" + std::to_string(left) + (left == 1 ? " more byte)" : " more bytes)");
  }
}

}  // namespace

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
  append_one_line(out, target, kTargetBytes);
  out += "][";
  out += log_level_name(level);
  out += "] ";
  append_one_line(out, message, kMessageBytes);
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
