/*
 * Starts the application. It registers the shell plugins, a shared ServiceAccountState and the
 * command dispatcher on a builder. It then builds the application context on a dedicated thread
 * with an 8 MiB stack and hands the context to the builder's event loop. Every start-up failure
 * goes through panic, which prints to standard error and ends the process with status 101.
 */
#include "src/lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "shell/core/builder.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/posix_launcher.hpp"
#include "src/lib/dispatcher.hpp"
#include "src/lib/service_account_store.hpp"

namespace quorvanta {

namespace {

constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;
// Linux allows 15 bytes for a thread name; "app_context_creation" is cut to fit.
constexpr const char* kStartupThreadName = "app_context_cre";

// _Exit runs no destructors and no atexit handlers, so both standard streams are flushed by hand
// first.
[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

// Carries the startup thread's result to the thread that joins it. It is written only by the
// startup thread and read only after pthread_join, which orders the two.
struct StartupSlot {
  std::optional<shell::AppContext> context;
  std::string panic_message;
};

// Every exception is caught here, because one escaping a pthread start routine would end the
// process without the panic message.
void* build_context_thread(void* arg) {
  auto* slot = static_cast<StartupSlot*>(arg);
  pthread_setname_np(pthread_self(), kStartupThreadName);
  try {
    slot->context = build_app_context();
  } catch (const std::exception& e) {
    slot->panic_message = e.what();
  } catch (...) {
    slot->panic_message = "unknown failure";
  }
  return nullptr;
}

// The calling thread blocks in pthread_join until the build finishes; an empty `context`
// afterwards means the build threw.
shell::AppContext build_context_on_startup_thread() {
  StartupSlot slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (const int err = pthread_attr_setstacksize(&attr, kStartupStackBytes); err != 0) {
    panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (err != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fprintf(stderr, "thread 'app_context_creation' panicked: %s\n", slot.panic_message.c_str());
    panic("the generated application context panicked during its creation");
  }
  return std::move(*slot.context);
}

}  // namespace

void run() {
  shell::Builder builder;
  builder.plugin(shell::launcher_plugin(std::make_unique<shell::PosixLauncher>()));
  builder.plugin(shell::log_plugin());
  builder.manage(std::make_shared<ServiceAccountState>());
  builder.plugin(shell::opener_plugin());
  builder.plugin(shell::fs_plugin());
  builder.plugin(shell::dialog_plugin());
  builder.invoke_handler(dispatch_command);

  shell::AppContext context = build_context_on_startup_thread();

  // builder.run returns only on failure, so whatever it returns leads to a panic.
  const shell::Error failure = builder.run(std::move(context));
  panic("running the application failed: " + failure.message);
}

}  // namespace quorvanta
