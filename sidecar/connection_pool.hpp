#pragma once
// The threads that serve the sidecar's connections. The HTTP library gives each connection a
// thread for its whole life, so a fixed pool is starved by a few hundred idle or slow
// clients; this one grows with the connections, up to a bound, and shrinks back when idle.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace sidecar {

class ConnectionPool : public httplib::TaskQueue {
public:
  // `ready` threads are started at once and always kept; more are started while every thread
  // is busy, up to `most` in all; a thread beyond `ready` ends after `linger` without work.
  ConnectionPool(std::size_t ready, std::size_t most, std::chrono::milliseconds linger = std::chrono::seconds(30));
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool &) = delete;
  ConnectionPool &operator=(const ConnectionPool &) = delete;

  // Thread-safe. Runs `job` on a free thread, a new one, or (at the bound) the next to be free.
  void enqueue(std::function<void()> job) override;
  // Thread-safe. Runs the queued jobs, then waits until every thread has ended.
  void shutdown() override;

  // Threads now running (for tests).
  [[nodiscard]] std::size_t threads() const;

private:
  void start_thread();
  void work();

  const std::size_t ready_;
  const std::size_t most_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

} // namespace sidecar
