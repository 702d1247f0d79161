/*
 * Turns the page's user calls into Identity Toolkit account requests sent through
 * Upstream::identity, and turns the answers back into the page's user form with to_page_user.
 * Lookups by uid and by e-mail share one path that posts to accounts:lookup and converts the first
 * user found; list pages through accounts:batchGet. update builds one accounts:update body from
 * the page's changes, then looks the user up again through get_by_uid. Input errors found here
 * throw ApiError 400, and a lookup that finds no user throws 404.
 */
#include "sidecar/auth_users.hpp"

#include <ctime>

#include "sidecar/api_error.hpp"
#include "sidecar/url.hpp"

namespace sidecar::auth_users {
namespace {

using json = nlohmann::json;

// Copies a member only when it is a string; an absent, null or non-string member leaves `to`
// without the key rather than writing null.
void copy_text(const json &from, const char *from_name, json &to, const char *to_name) {
  if (auto it = from.find(from_name); it != from.end() && it->is_string()) to[to_name] = *it;
}

// The timestamp may come as a decimal string or a number. stoll reads a leading number, so "1500x"
// gives 1500, while text it cannot read or an out-of-range value throws and yields nullopt,
// leaving that metadata entry null.
std::optional<long long> millis(const json &user, const char *name) {
  auto it = user.find(name);
  if (it == user.end()) return std::nullopt;
  try {
    if (it->is_string()) return std::stoll(it->get<std::string>());
    if (it->is_number()) return it->get<long long>();
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

// Only the first user of the answer is converted; an answer with no users array, or an empty one,
// becomes the 404.
json lookup(Upstream &upstream, const json &body) {
  json answer = upstream.identity("POST", "accounts:lookup", &body);
  auto users = answer.find("users");
  if (users == answer.end() || !users->is_array() || users->empty()) {
    throw ApiError(404, "There is no user record corresponding to the provided identifier.");
  }
  return {{"user", to_page_user((*users)[0])}};
}

// An empty id is refused with 400 before any request is sent; the id is then passed to
// require_utf8 with its label.
void require_uid(const std::string &uid) {
  if (uid.empty()) bad_request("The user id must not be empty");
  require_utf8(uid, "The user id");
}

} // namespace

// Integer division drops the milliseconds, so 1500 gives second 1, and 0 gives "Thu, 01 Jan 1970
// 00:00:00 GMT"; gmtime_r fills UTC fields.
std::string http_date(long long epoch_millis) {
  std::time_t seconds = static_cast<std::time_t>(epoch_millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// uid falls back to an empty string and both flags to false, while absent text members are left
// out; REST photoUrl becomes photoURL.
json to_page_user(const json &rest) {
  json user = json::object();
  user["uid"] = rest.value("localId", std::string());
  copy_text(rest, "email", user, "email");
  user["emailVerified"] = rest.value("emailVerified", false);
  copy_text(rest, "displayName", user, "displayName");
  copy_text(rest, "phoneNumber", user, "phoneNumber");
  copy_text(rest, "photoUrl", user, "photoURL");
  user["disabled"] = rest.value("disabled", false);
  if (auto claims = rest.find("customAttributes"); claims != rest.end() && claims->is_string()) {
    // The third argument false makes the parse not throw; malformed text yields a discarded value,
    // so bad claims or claims that are not an object are left out.
    json parsed = json::parse(claims->get<std::string>(), nullptr, false);
    if (parsed.is_object()) user["customClaims"] = parsed;
  }
  // providerData is always present, empty when the answer has no providerUserInfo array; each
  // provider's rawId becomes its uid.
  json providers = json::array();
  if (auto list = rest.find("providerUserInfo"); list != rest.end() && list->is_array()) {
    for (const auto &p : *list) {
      json entry = json::object();
      copy_text(p, "rawId", entry, "uid");
      copy_text(p, "displayName", entry, "displayName");
      copy_text(p, "email", entry, "email");
      copy_text(p, "photoUrl", entry, "photoURL");
      copy_text(p, "providerId", entry, "providerId");
      copy_text(p, "phoneNumber", entry, "phoneNumber");
      providers.push_back(std::move(entry));
    }
  }
  user["providerData"] = std::move(providers);
  json metadata = {{"creationTime", nullptr}, {"lastSignInTime", nullptr}};
  if (auto created = millis(rest, "createdAt")) metadata["creationTime"] = http_date(*created);
  if (auto last = millis(rest, "lastLoginAt")) metadata["lastSignInTime"] = http_date(*last);
  user["metadata"] = std::move(metadata);
  return user;
}

json list(Upstream &upstream, std::optional<int> page_size, const std::string &page_token) {
  std::string query;
  if (page_size) query += "maxResults=" + std::to_string(*page_size);
  // The token is percent-encoded with encode_component and joined with & only when maxResults came
  // first.
  if (!page_token.empty()) query += std::string(query.empty() ? "" : "&") + "nextPageToken=" + encode_component(page_token);
  json answer = upstream.identity("GET", "accounts:batchGet" + (query.empty() ? "" : "?" + query), nullptr);
  json users = json::array();
  if (auto list = answer.find("users"); list != answer.end() && list->is_array()) {
    for (const auto &u : *list) users.push_back(to_page_user(u));
  }
  json page = {{"users", std::move(users)}};
  // An empty next token counts as the last page, so the page never gets an empty nextPageToken.
  if (auto next = answer.find("nextPageToken"); next != answer.end() && next->is_string() && !next->get<std::string>().empty()) {
    page["nextPageToken"] = *next;
  }
  return page;
}

json get_by_uid(Upstream &upstream, const std::string &uid) {
  require_uid(uid);
  return lookup(upstream, {{"localId", json::array({uid})}});
}

json get_by_email(Upstream &upstream, const std::string &email) {
  if (email.empty()) bad_request("The e-mail address must not be empty");
  require_utf8(email, "The e-mail address");
  return lookup(upstream, {{"email", json::array({email})}});
}

// Every member is checked before the single write, so any bad member throws 400 with nothing
// written.
json update(Upstream &upstream, const std::string &uid, const json &changes) {
  require_uid(uid);
  if (!changes.is_object()) bad_request("The user update must be a JSON object");
  json body = {{"localId", uid}};
  json delete_attributes = json::array();
  json delete_providers = json::array();

  auto text = [&](const char *page_name, const char *rest_name, const char *attribute) {
    auto it = changes.find(page_name);
    if (it == changes.end()) return;
    // Null deletes only a member that has an attribute name; for password or phoneNumber null
    // falls through to the error branch.
    if (it->is_null() && attribute) {
      delete_attributes.push_back(attribute);
    } else if (it->is_string()) {
      body[rest_name] = *it;
    } else {
      bad_request(std::string("`") + page_name + "` must be a string");
    }
  };
  // Unlike text, a null flag is ignored rather than refused or deleted.
  auto flag = [&](const char *page_name, const char *rest_name) {
    auto it = changes.find(page_name);
    if (it == changes.end() || it->is_null()) return;
    if (!it->is_boolean()) bad_request(std::string("`") + page_name + "` must be true or false");
    body[rest_name] = *it;
  };

  text("email", "email", "EMAIL");
  text("displayName", "displayName", "DISPLAY_NAME");
  text("photoURL", "photoUrl", "PHOTO_URL");
  // A phone number has no attribute to delete, so null removes the phone provider instead.
  if (auto phone = changes.find("phoneNumber"); phone != changes.end() && phone->is_null()) {
    delete_providers.push_back("phone");
  } else {
    text("phoneNumber", "phoneNumber", nullptr);
  }
  text("password", "password", nullptr);
  flag("emailVerified", "emailVerified");
  // The page's `disabled` is sent as the REST member disableUser.
  flag("disabled", "disableUser");
  // The claims travel as JSON text: null clears them by storing "{}", and an object is serialised
  // with dump.
  if (auto claims = changes.find("customClaims"); claims != changes.end()) {
    if (claims->is_null()) {
      body["customAttributes"] = "{}";
    } else if (claims->is_object()) {
      body["customAttributes"] = claims->dump();
    } else {
      bad_request("`customClaims` must be a JSON object");
    }
  }
  if (!delete_attributes.empty()) body["deleteAttribute"] = delete_attributes;
  if (!delete_providers.empty()) body["deleteProvider"] = delete_providers;

  // With nothing to apply the write is skipped: every update counts against the project's
  // write quota, and the answer is the user as stored either way.
  if (body.size() > 1) upstream.identity("POST", "accounts:update", &body);
  // Also when the write is skipped, this lookup is what answers 404 for a uid with no user.
  return get_by_uid(upstream, uid);
}

void remove(Upstream &upstream, const std::string &uid) {
  require_uid(uid);
  json body = {{"localId", uid}};
  upstream.identity("POST", "accounts:delete", &body);
}

} // namespace sidecar::auth_users
