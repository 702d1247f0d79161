#pragma once
// The registered projects. The default project (used when a request names none) is the
// earliest registered one still present. Thread-safe: one mutex guards the list; each
// project's Upstream is shared, so a call in flight finishes even if the project is removed.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/upstream.hpp"

namespace sidecar {

class Registry {
public:
  Registry(Endpoints endpoints, std::shared_ptr<Transport> transport);

  // Registers or replaces (same project id, same place in the order) the credential.
  // Throws ApiError(400) for a credential that cannot serve.
  std::string add(const nlohmann::json &credential_json);
  // False when the project was not registered.
  bool remove(const std::string &project_id);
  // The named project, or the default one for an empty id. Throws ApiError(404).
  std::shared_ptr<Upstream> find(const std::string &project_id) const;
  // [{"id", "name"}] in registration order.
  nlohmann::json list() const;
  bool empty() const;

private:
  Endpoints endpoints_;
  std::shared_ptr<Transport> transport_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Upstream>> projects_;
};

} // namespace sidecar
