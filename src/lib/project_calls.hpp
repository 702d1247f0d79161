// The two commands that act on the sidecar's projects on the page's behalf.
//
// Thread-safety: both may be called from any thread; each blocks its worker for its
// requests. Neither reads or changes SERVER_RUNNING.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"
#include "src/lib/service_account_store.hpp"

namespace quorvanta {

// Hands one credential to the sidecar's "/initialize". Failures: "Server is not
// responding: ...", "Server is not ready. Health check failed.", "Failed to connect to
// server: ...", "Failed to read response: ...", the sidecar's own `error` text, or
// "Failed to initialize Firebase: " + the answer's body.
shell::Result<void> initialize_firebase(const nlohmann::json& service_account);

// Unregisters the project at the sidecar, then drops it from the store and the accounts
// file. Failures: "Failed to send remove request to server: ..." (nothing changed), or the
// save's message (the project is already gone from the store).
shell::Result<void> remove_project(const shell::AppHandle& app, ServiceAccountState& state,
                                   const std::string& project_id);

}  // namespace quorvanta
