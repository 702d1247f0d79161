// One call of a command by the page, as the shell hands it to a command handler.
//
// Thread-safety: a Responder may be settled from any thread; it settles at most once and
// later settle calls are ignored. The settle callback given by the shell is responsible
// for getting back to whatever thread the bridge needs (the GTK main loop).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/json_text.hpp"

namespace shell {

class AppHandle;

class Responder {
 public:
  // ok == true: `payload` is the JSON text of the result.
  // ok == false: `payload` is the rejection message (plain text, not yet JSON-encoded).
  using Settle = std::function<void(bool ok, std::string payload)>;

  explicit Responder(Settle settle) : settle_(std::move(settle)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Resolves with `value` written as compact JSON text (texts that are not UTF-8 get
  // U+FFFD, so this never throws).
  void resolve(const nlohmann::json& value) { resolve_json_text(json_text(value)); }
  // Resolves with JSON text that the caller has already written.
  void resolve_json_text(std::string json_text) { settle(true, std::move(json_text)); }
  void reject(std::string message) { settle(false, std::move(message)); }

  bool settled() const { return settled_.load(std::memory_order_acquire); }

 private:
  void settle(bool ok, std::string payload) {
    if (settled_.exchange(true, std::memory_order_acq_rel)) return;
    if (settle_) settle_(ok, std::move(payload));
  }

  Settle settle_;
  std::atomic<bool> settled_{false};
};

// The one guard at the boundaries where a call's work runs in a GLib callback or a task:
// runs `work`, and anything it throws rejects the call with "Internal error: <what>"
// (ignored when the call is settled already) instead of leaving the callback.
template <class Work>
void settle_on_throw(Responder& responder, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (const std::exception& e) {
    responder.reject(std::string("Internal error: ") + e.what());
  } catch (...) {
    responder.reject("Internal error");
  }
}

struct Invocation {
  std::string command;           // the name exactly as the page sent it
  nlohmann::json args;           // the page's argument object
  std::shared_ptr<Responder> responder;
  std::shared_ptr<AppHandle> app;
  std::vector<std::string> access;  // the call's resolved access entries (unused by the eight commands)
};

// A command handler answers true when it took the invocation (and will settle it), false
// when the name is not one of its commands; the shell then rejects with
// "Command <name> not found".
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace shell
