#include "sidecar/connection_pool.hpp"

#include <thread>

namespace sidecar {

ConnectionPool::ConnectionPool(std::size_t ready, std::size_t most, std::chrono::milliseconds linger)
    : ready_(ready), most_(most < ready ? ready : most), linger_(linger) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ready_; ++i) start_thread();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::start_thread() {
  ++threads_;
  // Detached: a thread that ends on its own has nobody to join it. `shutdown` waits for the
  // count to reach zero before the pool may go away.
  std::thread([this] { work(); }).detach();
}

void ConnectionPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && threads_ < most_) {
    start_thread();
  } else {
    wake_.notify_one();
  }
}

void ConnectionPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t ConnectionPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ConnectionPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, linger_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken && threads_ > ready_) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr; // the job's captures go before the lock is taken again
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

} // namespace sidecar
