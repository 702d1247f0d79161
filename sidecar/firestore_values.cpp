/*
 * Converts between the page's plain JSON values and Firestore's typed REST values, and decides
 * when an edited page value may keep its stored Firestore form. to_firestore_value maps each JSON
 * kind to a Firestore kind, taking exact two-member objects as timestamps or geopoints and
 * one-member `_path`/`path` objects as references. from_firestore_value maps back into those same
 * shapes, so a value read and written unchanged keeps its kind. to_firestore_value_over compares
 * edited and stored values with same_page_value and keeps stored kinds through maps and lists,
 * with array_over matching list elements by page_key. Errors are InvalidValue, whose message gains
 * the field place as the failure passes out through members and elements.
 */
#include "sidecar/firestore_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "sidecar/api_error.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

// Both bounds are inclusive and are checked by timestamp_value and format_timestamp alike.
constexpr std::int64_t kMinSeconds = -62135596800; // 0001-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799; // 9999-12-31T23:59:59Z

// Howard Hinnant's civil-date algorithms: exact for every date in the proleptic calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Floor division by 400; the -399 rounds negative years down rather than toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March 1 gives (153*0+2)/5 = 0, January 1 gives
  // (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Result is days since 1970-01-01: for 1970-01-01, y=1969, era=4, yoe=369, doy=306, doe=135080,
  // and 4*146097+135080-719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: days since 1970-01-01 to year, month and day, so 0 gives
// 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  // Floor division again, so negative day counts land in the era before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the March-based year before, so the calendar year is one more.
  y += m <= 2;
}

// Only these two members and no others, so {"seconds":1,"nanoseconds":0,"x":1} is written as a
// map, not a timestamp.
bool has_exactly(const json &object, const char *a, const char *b) {
  return object.size() == 2 && object.contains(a) && object.contains(b);
}

bool is_integer(const json &v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Answers null, not an error, when either member is not an integer, so the caller falls through to
// other shapes; a range failure throws.
json timestamp_value(const json &seconds, const json &nanos) {
  if (!is_integer(seconds) || !is_integer(nanos)) return nullptr;
  // An unsigned above the maximum is caught here, before reading it as int64 could give a value
  // that passes the checks below.
  const bool too_large =
      seconds.is_number_unsigned() && seconds.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxSeconds);
  if (too_large || seconds.get<std::int64_t>() < kMinSeconds || seconds.get<std::int64_t>() > kMaxSeconds) {
    throw InvalidValue("The timestamp",
                       " is out of range: Firestore holds times from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z");
  }
  auto s = seconds.get<std::int64_t>();
  // An unsigned too large for the range becomes -1 so that the single check below rejects it.
  auto n = nanos.is_number_unsigned() && nanos.get<std::uint64_t>() > 999999999 ? -1 : nanos.get<std::int64_t>();
  if (n < 0 || n > 999999999) {
    throw InvalidValue("The timestamp", " has nanoseconds out of range: they must be from 0 to 999999999");
  }
  // For example seconds 0 and nanos 5 give "1970-01-01T00:00:00.000000005Z".
  return {{"timestampValue", format_timestamp(s, static_cast<std::int32_t>(n))}};
}

// JSON has no literals for NaN or the infinities, so these go as strings.
json double_value(double d) {
  if (std::isnan(d)) return {{"doubleValue", "NaN"}};
  if (std::isinf(d)) return {{"doubleValue", d > 0 ? "Infinity" : "-Infinity"}};
  return {{"doubleValue", d}};
}

json number_from_double_field(const json &v) {
  if (v.is_number()) return v.get<double>();
  // NaN and the infinities have no JSON form; the page sees null for them.
  return nullptr;
}

// "projects/<p>/databases/<d>/documents/<path>": only this names a document in any
// database; every other path, "projects/p1" included, is a document path in this one.
// Answers where <path> starts, or npos.
std::size_t full_name_path(const std::string &path) {
  // Each matched piece moves `pos` on; a failed piece stops the chain.
  size_t pos = 0;
  auto literal = [&](std::string_view text) {
    if (path.compare(pos, text.size(), text) != 0) return false;
    pos += text.size();
    return true;
  };
  auto segment = [&] {
    const size_t slash = path.find('/', pos);
    // A missing slash or an empty segment, as in "projects//databases/...", fails.
    if (slash == std::string::npos || slash == pos) return false;
    pos = slash + 1;
    return true;
  };
  // At least one character must follow "documents/": for "projects/p/databases/d/documents/c/x"
  // the answer is 33.
  const bool full = literal("projects/") && segment() && literal("databases/") && segment() && literal("documents/") &&
                    pos < path.size();
  return full ? pos : std::string::npos;
}

// Only names under this database lose their prefix; names from another database stay full.
std::string relative_reference(const std::string &name, const std::string &documents_name) {
  std::string prefix = documents_name + "/";
  if (name.rfind(prefix, 0) == 0) return name.substr(prefix.size());
  return name;
}

// A document's path below a database's documents: collection and document ids in turn, none
// empty. Firestore refuses anything else in words about its own resource names.
bool document_path(std::string_view path) {
  // `ids` counts segments: "c/d" has two and names a document, "c" has one and does not, and
  // "c//d" fails at the empty id.
  for (std::size_t from = 0, ids = 1;; ++ids) {
    const std::size_t end = std::min(path.find('/', from), path.size());
    if (end == from) return false; // an empty id
    if (end == path.size()) return ids % 2 == 0;
    from = end + 1;
  }
}

// Ids that Firestore keeps for itself and refuses in a reference, in words about resource
// names and ids. Four underscores alone are an ordinary id to the emulator.
bool reserved_id(std::string_view id) {
  // The size check keeps "____" an ordinary id while "__x__" is reserved.
  return id == "." || id == ".." || (id.size() > 4 && id.starts_with("__") && id.ends_with("__"));
}

bool any_reserved_id(std::string_view path) {
  for (std::size_t from = 0;;) {
    const std::size_t end = std::min(path.find('/', from), path.size());
    if (reserved_id(path.substr(from, end - from))) return true;
    if (end == path.size()) return false;
    from = end + 1;
  }
}

constexpr const char *kReservedIdHint = "No id in it may be \".\" or \"..\", nor begin and end with \"__\".";

// Leading slashes are dropped, and a path without the full prefix is put under this database;
// errors quote the text as written.
json reference_value(const std::string &written, const std::string &documents_name) {
  std::string path = written;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::size_t below = full_name_path(path);
  if (below == std::string::npos) {
    path = documents_name + "/" + path;
    below = documents_name.size() + 1;
  }
  const std::string_view ids = std::string_view(path).substr(below);
  if (!document_path(ids)) throw InvalidReference(written);
  if (any_reserved_id(ids)) throw InvalidReference(written, kReservedIdHint);
  return {{"referenceValue", path}};
}

// Unsigned values are read as uint64 so numbers beyond the int64 range print correctly.
std::string integer_text(const json &n) {
  return n.is_number_unsigned() ? std::to_string(n.get<std::uint64_t>()) : std::to_string(n.get<std::int64_t>());
}

} // namespace

// Subject and complaint are kept apart so that prepend can put the field place between them.
InvalidValue::InvalidValue(std::string subject, std::string complaint)
    : ApiError(400, subject + complaint), subject_(std::move(subject)), complaint_(std::move(complaint)) {}

void InvalidValue::prepend(const std::string &piece) {
  // The place grows outward: an element joins with no dot, a member with one. inside_element(1)
  // then inside_member("l") gives "l[1]", and the message becomes "The timestamp in field `l[1]`
  // is out of range: ...".
  place_ = piece + (place_.empty() || place_.front() == '[' ? "" : ".") + place_;
  set_message(subject_ + " in field `" + place_ + "`" + complaint_);
}

void InvalidValue::inside_member(const std::string &name) { prepend(name); }

void InvalidValue::inside_element(std::size_t index) { prepend("[" + std::to_string(index) + "]"); }

InvalidReference::InvalidReference(const std::string &path, const char *why)
    : InvalidValue("The reference", " does not name a document: \"" + path + "\". " + why), path_(path) {}

// The digits JavaScript prints for a whole double, as integer text; nullopt for fractions,
// non-finite values and magnitudes from 1e21, which JavaScript prints with an exponent.
std::optional<std::string> javascript_whole_number(double d) {
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 1e21) return std::nullopt;
  // Below 2^53 every whole number is a double, and its shortest digits are all of it.
  if (std::fabs(d) < 9007199254740992.0) return std::to_string(static_cast<std::int64_t>(d));
  // The shortest digits that read back as `d`, as "-1.152921504606847e+18".
  char buffer[40];
  // Scientific to_chars without a precision writes the shortest digits that read back as the same
  // double.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string out, digits;
  for (char c : text.substr(0, e)) {
    if (c == '-') out += c;
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  if (exponent + 1 < static_cast<int>(digits.size())) return std::nullopt; // not reached for whole numbers this large
  // Pads the digits with zeros to exponent+1 places: "1.152921504606847e+18" has 16 digits and
  // exponent 18, so three zeros give "1152921504606847000".
  out += digits;
  out.append(static_cast<std::size_t>(exponent + 1) - digits.size(), '0');
  return out;
}

std::string format_timestamp(std::int64_t seconds, std::int32_t nanos) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) bad_request("Timestamp out of range");
  // Floor division, so the remainder stays in [0, 86399]: -1 gives days -1 and rest 86399, that is
  // 1969-12-31T23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m,
                        d, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                        static_cast<long long>(rest % 60));
  std::string out(buffer, n);
  // Whole seconds carry no fraction; any other fraction is written as all nine digits.
  if (nanos > 0) {
    std::snprintf(buffer, sizeof buffer, ".%09d", nanos);
    out += buffer;
  }
  return out + "Z";
}

// Reads a date-time with fixed positions for its fields, an optional fraction, and either Z or a
// ±hh:mm offset.
void parse_timestamp(const std::string &text, std::int64_t &seconds, std::int32_t &nanos) {
  auto fail = [&]() { bad_request("Invalid timestamp: " + text); };
  auto digits = [&](size_t pos, size_t count) -> int {
    if (pos + count > text.size()) fail();
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') fail();
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // Twenty characters is the nineteen of the date and time plus at least a one-character zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    fail();
  }
  int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
      s = digits(17, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) fail();
  size_t pos = 19;
  std::int64_t frac = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read and dropped, not rounded.
      if (count < 9) frac = frac * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) fail();
    // Scales the fraction to nanoseconds: ".5" gives 500000000.
    for (; count < 9; ++count) frac *= 10;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    int oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    // The offset is subtracted below: "1970-01-01T02:00:00+02:00" gives 7200 - 7200 = 0 seconds.
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    fail();
  }
  if (pos != text.size()) fail();
  seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s -
            offset;
  nanos = static_cast<std::int32_t>(frac);
}

// Each JSON kind maps to one Firestore kind; objects are tried as timestamp, geopoint and
// reference in that order before becoming maps.
json to_firestore_value(const json &value, const std::string &documents_name) {
  switch (value.type()) {
  case json::value_t::null:
    return {{"nullValue", nullptr}};
  case json::value_t::boolean:
    return {{"booleanValue", value.get<bool>()}};
  case json::value_t::number_integer:
    return {{"integerValue", std::to_string(value.get<std::int64_t>())}};
  case json::value_t::number_unsigned: {
    auto u = value.get<std::uint64_t>();
    // Unsigned values up to the int64 maximum stay integers; larger ones become the nearest
    // double.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return {{"integerValue", std::to_string(u)}};
    }
    return double_value(static_cast<double>(u));
  }
  case json::value_t::number_float:
    return double_value(value.get<double>());
  case json::value_t::string:
    return {{"stringValue", value}};
  case json::value_t::array: {
    json values = json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      values.push_back(in_element(i, [&] { return to_firestore_value(value[i], documents_name); }));
    }
    return {{"arrayValue", {{"values", std::move(values)}}}};
  }
  case json::value_t::object: {
    if (has_exactly(value, "_seconds", "_nanoseconds")) {
      if (auto t = timestamp_value(value["_seconds"], value["_nanoseconds"]); !t.is_null()) return t;
    }
    if (has_exactly(value, "seconds", "nanoseconds")) {
      if (auto t = timestamp_value(value["seconds"], value["nanoseconds"]); !t.is_null()) return t;
    }
    if (has_exactly(value, "latitude", "longitude") && value["latitude"].is_number() &&
        value["longitude"].is_number()) {
      double lat = value["latitude"].get<double>(), lng = value["longitude"].get<double>();
      // Written as negated ranges so that any value outside them, NaN included, is refused.
      if (!(lat >= -90 && lat <= 90) || !(lng >= -180 && lng <= 180)) {
        throw InvalidValue("The geopoint",
                           " is out of range: latitude must be within [-90, 90] and longitude within [-180, 180]");
      }
      return {{"geoPointValue", {{"latitude", lat}, {"longitude", lng}}}};
    }
    // An object whose one member is a string `_path` or `path` names a document; with more members
    // it stays a map.
    for (const char *member : {"_path", "path"}) {
      if (value.size() == 1 && value.contains(member) && value[member].is_string()) {
        return reference_value(value[member].get<std::string>(), documents_name);
      }
    }
    return {{"mapValue", {{"fields", to_firestore_fields(value, documents_name)["fields"]}}}};
  }
  default:
    bad_request("Unsupported JSON value");
  }
}

// The first member names the kind; an empty or non-object value and any unknown kind read as null.
json from_firestore_value(const json &value, const std::string &documents_name) {
  if (!value.is_object() || value.empty()) return nullptr;
  const auto first = value.begin();
  const std::string kind = first.key();
  const json &v = first.value();
  if (kind == "nullValue") return nullptr;
  if (kind == "booleanValue") return v.is_boolean() ? v : json(false);
  if (kind == "integerValue") {
    if (v.is_string()) {
      try {
        size_t used = 0;
        long long n = std::stoll(v.get<std::string>(), &used);
        return static_cast<std::int64_t>(n);
      } catch (const std::exception &) {
        return nullptr;
      }
    }
    return v.is_number() ? v : json(nullptr);
  }
  if (kind == "doubleValue") return number_from_double_field(v);
  if (kind == "timestampValue") {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    parse_timestamp(v.get<std::string>(), seconds, nanos);
    // The same shape to_firestore_value takes back as a timestamp, so an unchanged value keeps its
    // kind.
    return {{"_seconds", seconds}, {"_nanoseconds", nanos}};
  }
  // Bytes are passed on as the text they arrive in, so they read like strings on the page.
  if (kind == "stringValue" || kind == "bytesValue") return v.is_string() ? v : json("");
  // Written back through reference_value, the relative path regains this database's prefix.
  if (kind == "referenceValue") return {{"_path", relative_reference(v.get<std::string>(), documents_name)}};
  if (kind == "geoPointValue") {
    // Zero members are left out of Google's JSON, so (0, 0) comes as {}.
    return {{"latitude", v.value("latitude", 0.0)}, {"longitude", v.value("longitude", 0.0)}};
  }
  if (kind == "arrayValue") {
    json out = json::array();
    if (v.is_object() && v.contains("values")) {
      for (const auto &item : v["values"]) out.push_back(from_firestore_value(item, documents_name));
    }
    return out;
  }
  if (kind == "mapValue") {
    return v.is_object() && v.contains("fields") ? from_firestore_fields(v["fields"], documents_name) : json::object();
  }
  return nullptr;
}

// Equality as the page sees values: numbers by value across integer, unsigned and double kinds,
// everything else by kind and structure.
bool same_page_value(const json &a, const json &b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    if (!a.is_number_float() && !b.is_number_float()) {
      if (a.is_number_unsigned() != b.is_number_unsigned()) {
        const json &u = a.is_number_unsigned() ? a : b, &i = a.is_number_unsigned() ? b : a;
        // A negative signed value never equals an unsigned one.
        return i.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(i.get<std::int64_t>()) == u.get<std::uint64_t>();
      }
      return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                    : a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    // The page writes a double back as JavaScript prints it, so beyond 2^53 the integer it
    // sends is the double's shortest digits, not the double's own value.
    const json &f = a.is_number_float() ? a : b, &n = a.is_number_float() ? b : a;
    // 49.0 matches 49, and the double 2^60 matches 1152921504606847000 but not its exact value
    // 1152921504606846976.
    const auto text = javascript_whole_number(f.get<double>());
    return text && *text == integer_text(n);
  }
  // Past the numbers, different kinds never match.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_page_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Equal sizes plus every member of `a` found in `b` means both have the same member names.
    if (a.size() != b.size()) return false;
    for (const auto &[name, item] : a.items()) {
      auto other = b.find(name);
      if (other == b.end() || !same_page_value(item, *other)) return false;
    }
    return true;
  }
  return a == b;
}

namespace {

// Texts go in with their length, byte for byte, so that no two texts share a key.
void write_text_key(const std::string &text, std::string &out) {
  // The length comes before the bytes: "ab" is written as "2:ab after the quote mark, so no text
  // can end early inside another.
  out += '"';
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// A text that is equal for two page values exactly when same_page_value holds: whole
// doubles are written as the integer the page sends for them, so 49.0, 49 and -0.0, 0 meet,
// and so do 2^60 and 1152921504606847000.
void write_page_key(const json &value, std::string &out) {
  // Whole doubles take the integer text, so 49.0 and 49 both give "49".
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (const auto whole = javascript_whole_number(d)) {
      out += *whole;
    } else if (!std::isfinite(d)) {
      out += std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf"; // JSON would write null
    } else {
      // Finite fractions keep their JSON text, as 0.5 gives "0.5".
      out += json(d).dump();
    }
  } else if (value.is_array()) {
    out += '[';
    for (const auto &item : value) {
      write_page_key(item, out);
      out += ',';
    }
    out += ']';
  } else if (value.is_object()) {
    // nlohmann's objects iterate in key order, so member order plays no part.
    out += '{';
    for (const auto &[name, item] : value.items()) {
      write_text_key(name, out);
      write_page_key(item, out);
      out += ',';
    }
    out += '}';
  } else if (value.is_string()) {
    write_text_key(value.get_ref<const std::string &>(), out);
  } else {
    // Null, booleans and integers are written as JSON text.
    out += value.dump();
  }
}

std::string page_key(const json &value) {
  std::string out;
  write_page_key(value, out);
  return out;
}

// The stored kind's member, or `empty` when the kind or the member is absent, as for a map stored
// with no fields.
json stored_members(const json &stored, const char *kind, const char *member, json empty) {
  const json &inner = stored[kind];
  return inner.is_object() ? inner.value(member, std::move(empty)) : std::move(empty);
}

// An edited list: each element is matched to a stored element of the same value first,
// wherever it stands, so that inserting or removing one element does not shift every later
// element onto its neighbour's stored kind. Unmatched elements take the next unmatched stored
// element after the last match, if any, as the one they replace.
json array_over(const json &value, const json &old_values, const std::string &documents_name) {
  // Stored indices grouped by page value; each set is ordered so that lower_bound finds the first
  // one past the cursor.
  std::map<std::string, std::set<size_t>> by_value;
  for (size_t j = 0; j < old_values.size(); ++j) by_value[page_key(from_firestore_value(old_values[j], documents_name))].insert(j);
  std::vector<bool> used(old_values.size(), false);
  std::vector<std::optional<size_t>> match(value.size());
  size_t cursor = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    auto bucket = by_value.find(page_key(value[i]));
    if (bucket == by_value.end() || bucket->second.empty()) continue;
    // Prefers the first equal stored element at or after the last match, so order is followed
    // where it can be, else the earliest one left.
    auto at = bucket->second.lower_bound(cursor);
    if (at == bucket->second.end()) at = bucket->second.begin();
    const size_t j = *at;
    bucket->second.erase(at);
    used[j] = true;
    match[i] = j;
    if (j >= cursor) cursor = j + 1;
  }
  json values = json::array();
  size_t after = 0; // stored elements before this index are taken or passed
  for (size_t i = 0; i < value.size(); ++i) {
    if (match[i]) {
      values.push_back(old_values[*match[i]]);
      after = std::max(after, *match[i] + 1);
      continue;
    }
    // Stored [1,2,3] edited to [1,9,3]: 1 and 3 match, so 9 takes stored element 1 and is written
    // over it; edited to [1,9,2,3], every stored element is matched and 9 is written fresh.
    size_t k = after;
    while (k < old_values.size() && used[k]) ++k;
    if (k < old_values.size()) {
      used[k] = true;
      after = k + 1;
      values.push_back(in_element(i, [&] { return to_firestore_value_over(value[i], old_values[k], documents_name); }));
    } else {
      values.push_back(in_element(i, [&] { return to_firestore_value(value[i], documents_name); }));
    }
  }
  return {{"arrayValue", {{"values", std::move(values)}}}};
}

} // namespace

// A missing stored value gives a fresh one, an unchanged value returns the stored one as it is,
// maps and lists recurse, and anything else is written fresh, except that integers over a stored
// double stay doubles up to 2^53.
json to_firestore_value_over(const json &value, const json &stored, const std::string &documents_name) {
  if (!stored.is_object() || stored.empty()) return to_firestore_value(value, documents_name);
  if (same_page_value(value, from_firestore_value(stored, documents_name))) return stored;
  const std::string kind = stored.begin().key();
  // A stored map stays a map whatever members it is given: the page's timestamp, geopoint
  // and reference forms are for new values, not for a map that merely has those members.
  if (kind == "mapValue" && value.is_object()) {
    const json old_fields = stored_members(stored, "mapValue", "fields", json::object());
    json fields = json::object();
    for (const auto &[name, item] : value.items()) {
      auto old = old_fields.find(name);
      // A member new to the map is converted fresh, since null stored gives to_firestore_value;
      // members the value lacks are not written.
      fields[name] = in_member(
          name, [&] { return to_firestore_value_over(item, old == old_fields.end() ? json() : *old, documents_name); });
    }
    return {{"mapValue", {{"fields", std::move(fields)}}}};
  }
  if (kind == "arrayValue" && value.is_array()) {
    return array_over(value, stored_members(stored, "arrayValue", "values", json::array()), documents_name);
  }
  json fresh = to_firestore_value(value, documents_name);
  // Over a stored double 1.5, a typed 2 is written as doubleValue 2, but 2^60 is written as
  // integerValue.
  if (kind == "doubleValue" && fresh.contains("integerValue")) {
    // Past 2^53 a double would round the number the user typed; the integer is kept instead.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kExact)) {
        return double_value(static_cast<double>(value.get<std::uint64_t>()));
      }
    } else if (const auto n = value.get<std::int64_t>(); n >= -kExact && n <= kExact) {
      return double_value(static_cast<double>(n));
    }
  }
  return fresh;
}

// Each member is converted with its name as the place any error reports.
json to_firestore_fields(const json &data, const std::string &documents_name) {
  if (!data.is_object()) bad_request("Document data must be a JSON object");
  json fields = json::object();
  for (const auto &[name, item] : data.items()) {
    fields[name] = in_member(name, [&] { return to_firestore_value(item, documents_name); });
  }
  return {{"fields", std::move(fields)}};
}

// A missing or non-object field set reads as an empty map.
json from_firestore_fields(const json &fields, const std::string &documents_name) {
  json data = json::object();
  if (!fields.is_object()) return data;
  for (const auto &[name, item] : fields.items()) data[name] = from_firestore_value(item, documents_name);
  return data;
}

} // namespace sidecar
