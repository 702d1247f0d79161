/*
 * Routes named shell commands to the service-account store and the server-control calls, and
 * settles each call's responder from a task on the application runtime. `dispatch_command` returns
 * false for an unknown name without touching the responder. For a known name it spawns a task that
 * settles with `run_command`'s answer, or, for start_server, from its callback. Arguments come
 * from the object `inv.args`, and the commands that use the store first fetch ServiceAccountState
 * from the application handle. Commands that answer nothing resolve with the JSON text "null".
 */
#include "src/lib/dispatcher.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "shell/core/app_handle.hpp"
#include "shell/core/json_text.hpp"
#include "src/lib/project_calls.hpp"
#include "src/lib/server_control.hpp"
#include "src/lib/service_account_store.hpp"

namespace quorvanta {

namespace {

using shell::Invocation;

enum class CommandId {
  store_service_account,
  add_service_account,
  clear_service_account,
  load_service_accounts,
  start_server,
  stop_server,
  initialize_firebase,
  remove_project,
};

// Compares the length first, then the bytes: exact and case-sensitive.
std::optional<CommandId> match_command(std::string_view name) {
  // Any new command needs a case for its length: "stop_server" has 11 characters, and any other
  // 11-character name falls through to nullopt.
  switch (name.size()) {
    case 11:
      if (name == "stop_server") return CommandId::stop_server;
      break;
    case 12:
      if (name == "start_server") return CommandId::start_server;
      break;
    case 14:
      if (name == "remove_project") return CommandId::remove_project;
      break;
    case 19:
      if (name == "add_service_account") return CommandId::add_service_account;
      if (name == "initialize_firebase") return CommandId::initialize_firebase;
      break;
    case 21:
      if (name == "store_service_account") return CommandId::store_service_account;
      if (name == "clear_service_account") return CommandId::clear_service_account;
      if (name == "load_service_accounts") return CommandId::load_service_accounts;
      break;
    default: break;
  }
  return std::nullopt;
}

shell::Error invalid_args(const Invocation& inv, std::string_view key, const std::string& reason) {
  return shell::make_error("invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + reason);
}

// When the args are not an object or the key is missing, the error names both the key and the
// command.
shell::Result<nlohmann::json> take_value(const Invocation& inv, std::string_view key) {
  if (inv.args.is_object()) {
    const auto it = inv.args.find(key);
    if (it != inv.args.end()) return *it;
  }
  return invalid_args(inv, key,
                      "command " + inv.command + " missing required key " + std::string(key));
}

// A present value of the wrong type, such as projectId 42, is refused with a description of what
// arrived.
shell::Result<std::string> take_string(const Invocation& inv, std::string_view key) {
  auto value = take_value(inv, key);
  if (!value) return shell::make_error(value.error());
  if (!value->is_string()) {
    return invalid_args(inv, key, "invalid type: " + describe_json_value(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

// Fails when no ServiceAccountState was registered with the application handle.
shell::Result<std::shared_ptr<ServiceAccountState>> take_state(const Invocation& inv) {
  auto state = inv.app->state<ServiceAccountState>();
  if (!state) return shell::make_error("the service-account store is not registered");
  return state;
}

// A command's answer when it returns nothing.
shell::Result<std::string> nothing(shell::Result<void> done) {
  // Passes a failure through unchanged; a success becomes the JSON text "null".
  if (!done) return shell::make_error(done.error());
  return std::string("null");
}

shell::Result<std::string> run_command(CommandId id, const Invocation& inv) {
  shell::AppHandle& app = *inv.app;
  switch (id) {
    // Both commands take the same argument; the id alone chooses between store and add.
    case CommandId::store_service_account:
    case CommandId::add_service_account: {
      auto state = take_state(inv);
      if (!state) return shell::make_error(state.error());
      auto account = take_value(inv, "serviceAccount");
      if (!account) return shell::make_error(account.error());
      return nothing(id == CommandId::store_service_account ? store_service_account(app, **state, *account)
                                                            : add_service_account(app, **state, *account));
    }
    case CommandId::clear_service_account: {
      auto state = take_state(inv);
      if (!state) return shell::make_error(state.error());
      return nothing(clear_service_account(app, **state));
    }
    case CommandId::load_service_accounts: {
      auto state = take_state(inv);
      if (!state) return shell::make_error(state.error());
      auto accounts = load_service_accounts(app, **state);
      if (!accounts) return shell::make_error(accounts.error());
      // A json exception from the conversion becomes an error answer instead of escaping the task.
      try {
        return shell::json_text(*accounts);
      } catch (const nlohmann::json::exception& e) {
        return shell::make_error(std::string("Failed to convert accounts map to JSON Value: ") + e.what());
      }
    }
    // `dispatch_command` handles start_server before it calls `run_command`; reaching this break
    // would end in "unknown command".
    case CommandId::start_server: break;  // settles on its own, see dispatch_command
    case CommandId::stop_server: return nothing(stop_server());
    // Needs no store state, only the "serviceAccount" value.
    case CommandId::initialize_firebase: {
      auto account = take_value(inv, "serviceAccount");
      if (!account) return shell::make_error(account.error());
      return nothing(initialize_firebase(*account));
    }
    case CommandId::remove_project: {
      auto state = take_state(inv);
      if (!state) return shell::make_error(state.error());
      auto project_id = take_string(inv, "projectId");
      if (!project_id) return shell::make_error(project_id.error());
      return nothing(remove_project(app, **state, *project_id));
    }
  }
  return shell::make_error("unknown command");
}

}  // namespace

bool dispatch_command(Invocation invocation) {
  const auto id = match_command(invocation.command);
  if (!id) return false;
  // Shared, so the spawned task and start_server's callback can both own the invocation after this
  // function returns.
  auto inv = std::make_shared<Invocation>(std::move(invocation));
  // Without an application there is no runtime to spawn on; the call is still taken (true) and is
  // rejected when there is a responder to reject it.
  if (!inv->app || !inv->responder) {
    if (inv->responder) inv->responder->reject("the command has no application handle");
    return true;
  }
  // The id is copied into the task, because `id` here is a local optional.
  inv->app->runtime().spawn([id = *id, inv] {
    // Nothing thrown may leave a task: the call must still be settled.
    shell::settle_on_throw(*inv->responder, [&] {
      if (id == CommandId::start_server) {
        // The health polling goes on on timers after this task has ended; `inv` keeps the
        // application handle alive until the call is settled.
        start_server(*inv->app, [inv](shell::Result<void> started) {
          if (started) {
            inv->responder->resolve_json_text("null");
          } else {
            inv->responder->reject(started.error());
          }
        });
        return;
      }
      // Every other command settles synchronously inside the task, with its JSON text or its
      // error.
      auto answer = run_command(id, *inv);
      if (answer) {
        inv->responder->resolve_json_text(std::move(*answer));
      } else {
        inv->responder->reject(answer.error());
      }
    });
  });
  // True means the name was recognised, whether or not its work has finished.
  return true;
}

}  // namespace quorvanta
