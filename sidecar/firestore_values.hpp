#pragma once
// Firestore's REST value form and the page's plain JSON form, both ways. Thread-safe (no state).
//
// Page form: integers as JSON integers (all 64 bits), doubles as numbers, timestamps as
// {"_seconds","_nanoseconds"} (also read: {"seconds","nanoseconds"}), geopoints as
// {"latitude","longitude"}, references as {"_path"} relative to the database's documents
// (also read: {"path"}, and either in the full "projects/..." form), lists, maps, null,
// booleans and texts; bytes arrive as base64 text. An object counts as a timestamp, geopoint
// or reference only when it has exactly those members with values of the right kind, so a
// map that merely shares a member name is kept as a map.
//
// The page holds doubles as JavaScript numbers and sends them back as JavaScript prints them:
// the fewest digits that read back as the double, then zeros. Beyond 2^53 that is another
// integer than the double's own value (2^60 = 1152921504606846976 comes back as
// 1152921504606847000), so a page integer is taken for a double exactly when it is those
// digits (javascript_whole_number); any other integer, 1152921504606846976 included, is an
// integer.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/api_error.hpp"

namespace sidecar {

// How a reference names a document, for the messages that refuse one.
inline constexpr const char *kDocumentPathHint =
    "A reference is a document's path: collection and document ids in turn, such as \"users/alice\".";

// ApiError(400) for a page value Firestore cannot hold, named by its place in the document:
// "The timestamp in field `m.inner` is out of range: ...", "... in field `l[1]` ...". Each
// map and list around the value adds its member or position as the failure passes, and the
// callers that convert one field's value add the field's name (`inside_member`); a value
// converted on its own is named without a place ("The timestamp is out of range: ...").
class InvalidValue : public ApiError {
public:
  // `subject` names the value ("The timestamp"), `complaint` follows the place (" is out of
  // range: ...").
  InvalidValue(std::string subject, std::string complaint);
  // The value lies in member `name` of a map (or is the document's field `name`).
  void inside_member(const std::string &name);
  // The value lies at `index` in a list.
  void inside_element(std::size_t index);

private:
  void prepend(const std::string &piece);
  std::string subject_, complaint_;
  std::string place_; // "m.inner", "l[1]": built from the inside out
};

// Runs `convert` on the value at member `name` of a map (or the document's field `name`), or
// at `index` in a list, so that a value it refuses is named by its place.
template <class Convert> nlohmann::json in_member(const std::string &name, Convert &&convert) {
  try {
    return convert();
  } catch (InvalidValue &e) {
    e.inside_member(name);
    throw;
  }
}
template <class Convert> nlohmann::json in_element(std::size_t index, Convert &&convert) {
  try {
    return convert();
  } catch (InvalidValue &e) {
    e.inside_element(index);
    throw;
  }
}

// A reference whose path names no document (an empty id, a collection such as
// "projects/p1/x", or an id Firestore keeps for itself: ".", "..", or one of five or more
// characters that begins and ends with "__"); `path()` is the path as the page wrote it.
class InvalidReference : public InvalidValue {
public:
  // `why` follows the path in the message; by default it says what a document's path is.
  explicit InvalidReference(const std::string &path, const char *why = kDocumentPathHint);
  [[nodiscard]] const std::string &path() const noexcept { return path_; }

private:
  std::string path_;
};

// `documents_name` is "projects/<p>/databases/(default)/documents", used for references.
// Throws InvalidValue for a value Firestore cannot hold (InvalidReference for a reference).
nlohmann::json to_firestore_value(const nlohmann::json &value, const std::string &documents_name);
nlohmann::json from_firestore_value(const nlohmann::json &value, const std::string &documents_name);

// The integer text JavaScript prints for the double `d` (ECMAScript Number::toString): for a
// whole number below 1e21 in magnitude, its shortest round-trip digits followed by zeros;
// nothing for any other double. Below 2^53 that is the double's own value.
std::optional<std::string> javascript_whole_number(double d);

// Whether two page-form values are the same value: numbers compare by value whatever their
// JSON kind (49 and 49.0, 0 and -0.0), an integer equals a double only when it is the integer
// the page sends for that double (javascript_whole_number); objects compare member by member,
// in any order.
bool same_page_value(const nlohmann::json &a, const nlohmann::json &b);

// The Firestore value to store for the page value `value` when the field holds `stored` (a
// Firestore value; null when there is none). Wherever `value` is the page form of what is
// stored (`from_firestore_value`), the stored value is kept as it is, kind included, at
// every depth of maps and lists; so bytes, NaN and the infinities, whose page forms are a
// text and null, survive a save that did not touch them. A whole number written over a
// double stays a double when a double holds it exactly. Otherwise as `to_firestore_value`.
nlohmann::json to_firestore_value_over(const nlohmann::json &value, const nlohmann::json &stored,
                                       const std::string &documents_name);

// {"fields": {...}} for a document body, and the page's data object from a document's `fields`.
// A refused value is named by its field (InvalidValue).
nlohmann::json to_firestore_fields(const nlohmann::json &data, const std::string &documents_name);
nlohmann::json from_firestore_fields(const nlohmann::json &fields, const std::string &documents_name);

// RFC 3339 in UTC ("2024-01-02T03:04:05.123456789Z") and back. Throws ApiError(400) for a
// text that is not a timestamp or a time outside years 1 to 9999.
std::string format_timestamp(std::int64_t seconds, std::int32_t nanos);
void parse_timestamp(const std::string &text, std::int64_t &seconds, std::int32_t &nanos);

} // namespace sidecar
