/*
 * Carries out the two project operations the page asks for against the local sidecar at
 * SERVER_URL. initialize_firebase first checks /health with a 5 s limit, then posts the credential
 * to /initialize. When the sidecar turns it down and the body is a JSON object with a string
 * `error` member, that text becomes the failure. remove_project asks the sidecar to delete the
 * project, then drops it from the shared store while holding its mutex and writes the remaining
 * accounts to disk.
 */
#include "src/lib/project_calls.hpp"

#include <iostream>

#include "shell/core/json_text.hpp"
#include "src/lib/http_client.hpp"

namespace quorvanta {

namespace {

// Builds the whole line first and flushes it, so output from concurrent tasks does not mix inside
// one line.
void write_line(std::ostream& stream, const std::string& line) { stream << (line + "\n") << std::flush; }

}  // namespace

shell::Result<void> initialize_firebase(const nlohmann::json& service_account) {
  auto health = http::get(std::string(SERVER_URL) + "/health", std::chrono::seconds(5));
  if (!health) return shell::make_error("Server is not responding: " + health.error());
  if (!health->success()) return shell::make_error("Server is not ready. Health check failed.");

  auto response = http::post_json(std::string(SERVER_URL) + "/initialize", service_account);
  if (!response) return shell::make_error("Failed to connect to server: " + response.error());
  // A status without a body means the transfer broke after the status line.
  if (!response->body) return shell::make_error("Failed to read response: " + response->body_error);
  if (response->success()) return {};

  const std::string& body = *response->body;
  const auto parsed = shell::parse_json(body);
  if (parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) return shell::make_error(error->get<std::string>());
  }
  return shell::make_error("Failed to initialize Firebase: " + body);
}

shell::Result<void> remove_project(const shell::AppHandle& app, ServiceAccountState& state,
                                   const std::string& project_id) {
  write_line(std::cout, "Removing project: " + project_id);
  // The id is percent-encoded so that it stays one path segment: "a/b" is sent as "a%2Fb".
  auto response = http::del(std::string(SERVER_URL) + "/projects/" + encode_path_segment(project_id));
  if (!response) return shell::make_error("Failed to send remove request to server: " + response.error());
  // A failed removal at the server is only reported; the local removal goes ahead either way.
  if (response->success()) {
    write_line(std::cout, "Successfully removed project " + project_id + " from server.");
  } else {
    write_line(std::cerr, "Server error removing project " + project_id + ": " +
                              response->body.value_or("Unknown server error during removal"));
  }

  // The lock is held through the save, so the file is written from the same map state that was
  // just changed.
  std::lock_guard lock(state.mutex);
  // erase returns the number of entries removed; 0 means the id was never stored, so the file is
  // not rewritten.
  if (state.accounts.erase(project_id) == 0) {
    write_line(std::cout, "Project " + project_id + " not found in state, skipping removal.");
    return {};
  }
  write_line(std::cout, "Removed project " + project_id + " from state.");
  if (auto saved = save_accounts_to_disk(app, state.accounts); !saved) return saved;
  write_line(std::cout, "Saved updated accounts to disk.");
  return {};
}

}  // namespace quorvanta
