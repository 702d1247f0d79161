/*
 * Starts a sidecar executable with posix_spawn, wiring its stdin, stdout and stderr to pipes, and
 * hands back a child handle together with an event channel. A detached watcher thread per child
 * polls the two output pipes and the child's pidfd. It pushes each complete output line as a
 * Stdout or Stderr event, then one Terminated event carrying the exit code or signal, and then
 * closes the channel. The watcher and the caller share the channel through a shared_ptr, so it
 * lives as long as whichever side holds it last. Sidecar names are resolved against a fixed folder
 * or against the running executable's folder.
 */
#include "shell/core/posix_launcher.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the shell's own environment unchanged.
extern char** environ;

namespace shell {

namespace {

// Gives the system's text for the error number followed by "(os error N)", so the page sees both
// the words and the raw number.
std::string errno_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message() + " (os error " +
         std::to_string(error_number) + ")";
}

// An unbounded FIFO between the watcher thread, which pushes, and whoever calls receive. After
// close, receive still hands out every queued event and answers nullopt only once the queue is
// empty.
class QueueChannel final : public EventChannel {
 public:
  std::optional<CommandEvent> receive() override {
    std::unique_lock lock(mutex_);
    // The predicate also covers spurious wakeups: the wait ends only when there is an event or the
    // channel is closed.
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    // An empty queue can only mean closed and drained, which is the end of the stream.
    if (queue_.empty()) return std::nullopt;
    CommandEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
  }

  void push(CommandEvent event) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(event));
    }
    ready_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CommandEvent> queue_;
  bool closed_ = false;
};

// Owns the parent's write end of the child's stdin pipe; destroying it closes that end, which
// gives the child end of file on stdin. It neither kills nor reaps the child; the watcher does the
// reaping.
class PosixChild final : public Child {
 public:
  PosixChild(int pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  ~PosixChild() override {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
  }
  int pid() const override { return pid_; }

 private:
  int pid_;
  int stdin_fd_;
};

// Reads one child's two output pipes line by line and reaps exactly that child.
class Watcher {
 public:
  // Takes ownership of both read ends and of the pidfd, which is -1 when none could be opened.
  Watcher(int pid, int pidfd, int out_fd, int err_fd, std::shared_ptr<QueueChannel> channel)
      : pid_(pid), pidfd_(pidfd), channel_(std::move(channel)) {
    streams_[0] = {out_fd, CommandEvent::Kind::Stdout, {}};
    streams_[1] = {err_fd, CommandEvent::Kind::Stderr, {}};
  }

  void run() {
    bool exited = false;
    // The loop ends when the pidfd reports the exit or when both pipes are closed. Without a
    // pidfd, only the pipes closing ends it.
    while (!exited && (streams_[0].fd >= 0 || streams_[1].fd >= 0)) {
      pollfd fds[3];
      nfds_t n = 0;
      // Maps each poll slot to its stream; the pidfd's slot keeps -1, which is how the loop below
      // tells it apart.
      int index_of[3] = {-1, -1, -1};
      for (int k = 0; k < 2; ++k) {
        if (streams_[k].fd >= 0) {
          index_of[n] = k;
          fds[n++] = {streams_[k].fd, POLLIN, 0};
        }
      }
      if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        // After a poll failure the code still falls through to the final drain, so a Terminated
        // event follows the Error event.
        channel_->push({CommandEvent::Kind::Error, "cannot watch the child's output: " + errno_text(errno), {}});
        break;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        if (index_of[i] >= 0) {
          // A hangup also sets revents, so a closed pipe is drained too; read then returns 0 and
          // the stream is closed.
          drain(streams_[index_of[i]]);
        } else {
          exited = true;
        }
      }
    }
    // The child has ended (or closed both pipes). What it wrote is still in the pipes; a
    // grandchild that kept them open must not keep us from reporting the end.
    for (auto& s : streams_) {
      if (s.fd >= 0) drain(s);
      flush(s);
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
    }
    // Terminated is always the last event; closing afterwards lets receive answer nullopt once it
    // has been taken.
    channel_->push({CommandEvent::Kind::Terminated, {}, reap()});
    channel_->close();
  }

 private:
  struct Stream {
    int fd = -1;
    CommandEvent::Kind kind = CommandEvent::Kind::Stdout;
    std::string pending;
  };

  // Reads what is there now (the pipes are non-blocking) and hands on complete lines.
  void drain(Stream& s) {
    // A line longer than the buffer is assembled across several reads in `pending`.
    char buf[8192];
    for (;;) {
      const ssize_t got = ::read(s.fd, buf, sizeof buf);
      if (got > 0) {
        s.pending.append(buf, static_cast<size_t>(got));
        size_t start = 0;
        // Each event carries its line including the '\n'. For example, "a\nb" pushes "a\n" and
        // keeps "b" for the next read.
        for (size_t nl; (nl = s.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
          channel_->push({s.kind, s.pending.substr(start, nl + 1 - start), {}});
        }
        s.pending.erase(0, start);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // EAGAIN leaves the fd open for the next poll. End of file (0) or any other error flushes
      // the partial line and closes the stream.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      flush(s);
      ::close(s.fd);
      s.fd = -1;
      return;
    }
  }

  // Pushes trailing text that never got a line feed as an event of its own.
  void flush(Stream& s) {
    if (!s.pending.empty()) channel_->push({s.kind, std::move(s.pending), {}});
    s.pending.clear();
  }

  // Blocks until this one child has ended. Code and signal stay unset when waitid fails or when
  // si_code is neither an exit nor a kill.
  TerminatedPayload reap() {
    TerminatedPayload payload;
    siginfo_t info{};
    int rc;
    if (pidfd_ >= 0) {
      do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
      } while (rc < 0 && errno == EINTR);
      ::close(pidfd_);
    } else {
      do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
      } while (rc < 0 && errno == EINTR);
    }
    if (rc == 0) {
      if (info.si_code == CLD_EXITED) {
        payload.code = info.si_status;
      } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        payload.signal = info.si_status;
      }
    }
    return payload;
  }

  int pid_;
  int pidfd_;
  std::shared_ptr<QueueChannel> channel_;
  Stream streams_[2];
};

class PosixCommand final : public Command {
 public:
  explicit PosixCommand(std::filesystem::path program) : program_(std::move(program)) {}

  Result<Spawned> spawn() override {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
      for (int* p : {in, out, err}) {
        for (int k = 0; k < 2; ++k) {
          if (p[k] >= 0) ::close(p[k]);
          p[k] = -1;
        }
      }
    };
    // O_CLOEXEC: children that other threads start at the same time must not inherit them.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      // errno is saved first because the close calls in close_all may overwrite it.
      const int e = errno;
      close_all();
      return make_error(errno_text(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These dup2 actions run in the child. The duplicates on 0, 1 and 2 do not carry O_CLOEXEC,
    // while the original pipe fds close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal dispositions and no blocked signals, whatever the
    // window shell has set for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // With the full set, every signal the shell catches is reset to its default action in the
    // child.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string path = program_.string();
    // The child receives only its own path as argv[0], with no further arguments.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn answers the error number instead of setting errno. Past this check, the parent
    // closes the child's pipe ends, so the output pipes report end of file once every holder of
    // the write ends has closed them.
    if (rc != 0) {
      close_all();
      return make_error(path + ": " + errno_text(rc));
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    // Not yet reaped, so the pid still names our child even if it has already ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // pidfd_open can fail, leaving -1; the watcher then reaps by pid alone. Close-on-exec keeps
    // the pidfd out of later children.
    if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

    // Shared by the watcher, which pushes, and the Spawned result, which the caller reads.
    auto channel = std::make_shared<QueueChannel>();
    auto watcher = std::make_shared<Watcher>(pid, pidfd, out[0], err[0], channel);
    // The thread's copy of the shared_ptr keeps the watcher alive after detach until run returns.
    // If no thread can start, the child is killed, since nothing would reap it or read its output.
    try {
      std::thread([watcher] { watcher->run(); }).detach();
    } catch (const std::system_error& e) {
      ::kill(pid, SIGKILL);
      return make_error(std::string("cannot watch the child: ") + e.what());
    }
    Spawned spawned;
    spawned.events = std::move(channel);
    // The child handle takes over the stdin write end.
    spawned.child = std::make_unique<PosixChild>(pid, in[1]);
    return spawned;
  }

 private:
  std::filesystem::path program_;
};

}  // namespace

// Only joins the name to the folder; a missing executable shows up later, as the error from
// posix_spawn.
Result<std::unique_ptr<Command>> PosixLauncher::sidecar(const std::string& name) {
  std::filesystem::path folder;
  if (folder_) {
    folder = *folder_;
  } else {
    std::error_code ec;
    // This link names the running binary, so the default folder is the one the shell itself was
    // started from.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot determine the running executable's folder: " + ec.message());
    folder = exe.parent_path();
  }
  return std::unique_ptr<Command>(std::make_unique<PosixCommand>(folder / name));
}

}  // namespace shell
