// The managed store of service accounts, the accounts file and the four store commands.
//
// Thread-safety: every function may be called from any thread. `ServiceAccountState::mutex`
// guards `accounts`; `save_accounts_to_disk` expects its caller to hold it.
#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"
#include "src/lib/service_account.hpp"

namespace quorvanta {

struct ServiceAccountState {
  std::mutex mutex;
  AccountsMap accounts;
};

// <data dir>/<identifier>/service_accounts.json; creates the folder (owner-only) when it
// is missing. Failures: "Failed to determine data directory", "Failed to create app data
// directory: ...".
shell::Result<std::filesystem::path> get_service_accounts_path(const shell::AppHandle& app);

// The accounts in the file, empty when there is none. Failures: the path's, "Failed to
// read service accounts file: ...", "Failed to parse service accounts JSON: ...".
shell::Result<AccountsMap> load_accounts_from_disk(const shell::AppHandle& app);

// Replaces the file whole with `accounts` (owner-only, atomically: a failed save leaves the
// previous file). Failures: the path's, "Failed to serialize service accounts: ...",
// "Failed to write service accounts to disk: ...".
shell::Result<void> save_accounts_to_disk(const shell::AppHandle& app, const AccountsMap& accounts);

// The commands' bodies. Each answers nothing or its failure message.
shell::Result<void> store_service_account(const shell::AppHandle& app, ServiceAccountState& state,
                                          const nlohmann::json& service_account);
shell::Result<void> add_service_account(const shell::AppHandle& app, ServiceAccountState& state,
                                        const nlohmann::json& service_account);
shell::Result<void> clear_service_account(const shell::AppHandle& app, ServiceAccountState& state);
shell::Result<nlohmann::json> load_service_accounts(const shell::AppHandle& app,
                                                    ServiceAccountState& state);

}  // namespace quorvanta
