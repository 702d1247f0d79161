#pragma once
// Firebase Authentication users of one project, in the form the page reads. Each call
// throws ApiError: 404 when no user matches, 400 for input Google refuses, 502 otherwise.
// Password hashes and salts never leave this module. Thread-safe.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/upstream.hpp"

namespace sidecar::auth_users {

// A user of Identity Toolkit's REST form in the page's form (uid, email, emailVerified,
// displayName, phoneNumber, photoURL, disabled, customClaims, providerData, metadata).
nlohmann::json to_page_user(const nlohmann::json &rest_user);

// {"users": [...], "nextPageToken"?}; the token is absent on the last page.
nlohmann::json list(Upstream &upstream, std::optional<int> page_size, const std::string &page_token);

nlohmann::json get_by_uid(Upstream &upstream, const std::string &uid);
nlohmann::json get_by_email(Upstream &upstream, const std::string &email);

// Applies the page's update and answers the user as looked up afterwards. Members absent
// from it stay as they are; null removes an e-mail address (its verified flag goes with it),
// display name, photo address or phone number. An update without members writes nothing.
// Throws ApiError(400) for members of the wrong kind, 404 for a missing user.
nlohmann::json update(Upstream &upstream, const std::string &uid, const nlohmann::json &changes);

void remove(Upstream &upstream, const std::string &uid);

// "Sat, 03 Feb 2001 04:05:06 GMT" for milliseconds since the epoch.
std::string http_date(long long epoch_millis);

} // namespace sidecar::auth_users
