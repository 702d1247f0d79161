/*
 * Keeps each registered project's Upstream in a vector, in registration order, with one mutex
 * guarding every read and write. add parses and checks a credential, builds its Upstream, then,
 * under the lock, replaces the entry with the same project id or appends a new one. remove, find
 * and list search the vector by project id under the same lock.
 */
#include "sidecar/registry.hpp"

#include <algorithm>

#include "sidecar/api_error.hpp"

namespace sidecar {

Registry::Registry(Endpoints endpoints, std::shared_ptr<Transport> transport)
    : endpoints_(std::move(endpoints)), transport_(std::move(transport)) {}

std::string Registry::add(const nlohmann::json &credential_json) {
  Credential credential = parse_credential(credential_json);
  // Against emulators the key is never used, so a placeholder credential is fine there.
  if (!endpoints_.all_emulated() && !private_key_is_readable(credential.private_key)) {
    bad_request("Invalid service account: `private_key` is not a readable private key");
  }
  // Built before the lock is taken, so constructing the Upstream does not hold up other callers.
  auto upstream = std::make_shared<Upstream>(credential, endpoints_, transport_);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(projects_.begin(), projects_.end(),
                         [&](const auto &p) { return p->credential().project_id == credential.project_id; });
  if (it != projects_.end()) {
    *it = upstream;
  } else {
    projects_.push_back(upstream);
  }
  return credential.project_id;
}

bool Registry::remove(const std::string &project_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(projects_.begin(), projects_.end(),
                         [&](const auto &p) { return p->credential().project_id == project_id; });
  if (it == projects_.end()) return false;
  projects_.erase(it);
  return true;
}

std::shared_ptr<Upstream> Registry::find(const std::string &project_id) const {
  std::lock_guard lock(mutex_);
  if (project_id.empty()) {
    if (projects_.empty()) throw ApiError(404, "No project is registered");
    // An empty id means the default project: the front entry, the earliest registered one still
    // present.
    return projects_.front();
  }
  for (const auto &p : projects_) {
    if (p->credential().project_id == project_id) return p;
  }
  throw ApiError(404, "Project " + project_id + " is not registered");
}

nlohmann::json Registry::list() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  // The project id serves as both the id and the name.
  for (const auto &p : projects_) out.push_back({{"id", p->credential().project_id}, {"name", p->credential().project_id}});
  return out;
}

bool Registry::empty() const {
  std::lock_guard lock(mutex_);
  return projects_.empty();
}

} // namespace sidecar
