#include "shell/core/runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>

namespace shell {

namespace {
// Command tasks block on child processes and HTTP calls, so the pool is wider than the
// machine: a slow command must not hold up another.
unsigned default_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(unsigned threads) : pool_(threads ? threads : default_threads()) {}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pool_, std::move(task)); }

asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

}  // namespace shell
