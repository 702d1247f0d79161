// The asynchronous run time: a pool of worker threads on which command tasks, the sidecar
// output monitor and timers run. Never touches GTK.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace shell {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: a sensible default for the machine
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread without keeping a handle on it.
  void spawn(std::function<void()> task);
  asio::any_io_executor executor();

 private:
  asio::thread_pool pool_;
};

}  // namespace shell
