// The service-account credential as the backend keeps it, and its JSON forms.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace quorvanta {

struct ServiceAccount {
  std::string project_id;
  std::string private_key_id;
  std::string private_key;
  std::string client_email;

  bool operator==(const ServiceAccount&) const = default;
};

using AccountsMap = std::map<std::string, ServiceAccount>;

// Reads a credential from a generic JSON value: an object holding the four text members
// (others are skipped) or an array of exactly four texts. Fails with the reader's error
// text, e.g. "missing field `client_email`" or "invalid type: null, expected struct
// ServiceAccount" (no position).
shell::Result<ServiceAccount> service_account_from_value(const nlohmann::json& value);

// The reader's wording of a found value in its "invalid type" errors: "null", "boolean
// `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// The record as a generic value; its members are held in ascending order of their names.
nlohmann::json service_account_to_value(const ServiceAccount& account);

// Reads the accounts file's text: one object from project id to record. Errors end with
// " at line L column C". A project id that stands twice keeps the later record.
shell::Result<AccountsMap> accounts_from_text(const std::string& text);

// The accounts file's text: two-space indentation, records in field order, no final line
// feed, "{}" when empty. Fails only when a text is not valid UTF-8.
shell::Result<std::string> accounts_to_text(const AccountsMap& accounts);

}  // namespace quorvanta
