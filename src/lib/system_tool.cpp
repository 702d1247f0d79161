/*
 * Starts a child with stdin on /dev/null and stdout and stderr on two pipes, reads both pipes
 * through poll until each reaches end of file, then waits for that child and returns its text and
 * status.
 */
#include "src/lib/system_tool.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/lib/os_error.hpp"

extern char** environ;

namespace quorvanta {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

shell::Result<ToolOutput> run_system_tool(const std::vector<std::string>& argv) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these pipes out of children that other threads start meanwhile.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return shell::make_error(os_error_text(errno));
  // errno is saved before the first pipe is closed, since close can overwrite it.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return shell::make_error(os_error_text(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports failure through its return value rather than errno.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must close, or the reads would never see end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return shell::make_error(os_error_text(rc));
  }

  ToolOutput output;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_count = 2;
  char buf[8192];
  // Reading both pipes together keeps the child from stalling on a full pipe while the other is
  // drained.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends reading; the output gathered so far is still returned.
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        // poll skips entries whose fd is negative.
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // Only this child is reaped; other children of the process are none of our business.
  while (::waitpid(pid, &output.status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace quorvanta
