#pragma once
// Firestore's REST value form and the page's plain JSON form, both ways. Thread-safe (no state).
//
// Page form: integers as JSON integers (all 64 bits), doubles as numbers, timestamps as
// {"_seconds","_nanoseconds"} (also read: {"seconds","nanoseconds"}), geopoints as
// {"latitude","longitude"}, references as {"_path"} relative to the database's documents,
// lists, maps, null, booleans and texts; bytes arrive as base64 text. An object counts as
// a timestamp, geopoint or reference only when it has exactly those members with values of
// the right kind, so a map that merely shares a member name is kept as a map.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sidecar {

// `documents_name` is "projects/<p>/databases/(default)/documents", used for references.
nlohmann::json to_firestore_value(const nlohmann::json &value, const std::string &documents_name);
nlohmann::json from_firestore_value(const nlohmann::json &value, const std::string &documents_name);

// {"fields": {...}} for a document body, and the page's data object from a document's `fields`.
nlohmann::json to_firestore_fields(const nlohmann::json &data, const std::string &documents_name);
nlohmann::json from_firestore_fields(const nlohmann::json &fields, const std::string &documents_name);

// RFC 3339 in UTC ("2024-01-02T03:04:05.123456789Z") and back. Throws ApiError(400) for a
// text that is not a timestamp or a time outside years 1 to 9999.
std::string format_timestamp(std::int64_t seconds, std::int32_t nanos);
void parse_timestamp(const std::string &text, std::int64_t &seconds, std::int32_t &nanos);

} // namespace sidecar
